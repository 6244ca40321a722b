// The fuzz harness's one look inside the library: the context's fields, which nothing a
// host or the platform observes can tell apart.
#ifndef SORBEL_FUZZ_CONTEXT_VIEW_H
#define SORBEL_FUZZ_CONTEXT_VIEW_H

#include "platform/platform.h"

namespace sorbel_fuzz {

// The seven binding fields are private to the library context: no export and no platform
// count tells the context's device and session manager from the ones each sink opens for
// itself. So this one function reads the context; everything else the harness checks is
// what a host or the platform observes.
struct ContextView {
    bool exists = false;
    bool enumerator = false;
    bool collection = false;
    int bindingFields = 0;  // of device, endpointVolume, masterNotify, sessionManager, sessionControl, appNotify, simpleVolume
    const void* collectionObject = nullptr;  // which collection: a new one is a new snapshot
    bool watch = false;  // the endpoint watch and its enumerator
    bool watchEnumerator = false;
    const void* watchCallback = nullptr;
    const void* masterSink = nullptr;
    const void* appSink = nullptr;
    // The platform objects each sink opened for itself.
    bool masterSessionVolume = false;
    bool appEndpointVolume = false;
    bool appSessionVolume = false;
    GUID eventContext = {};
    // The capture side: its held collection and its binding (device, volume, sink).
    bool captureCollection = false;
    const void* captureCollectionObject = nullptr;
    int captureFields = 0;  // of captureDevice, captureVolume, captureNotify
    const void* captureSink = nullptr;
};

ContextView ViewContext();

}  // namespace sorbel_fuzz

#endif
