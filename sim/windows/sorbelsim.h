/* sorbelsim.dll: the simulated Core Audio as an in-process COM server, and the C functions
 * through which a Windows test program or demo host sets it up, acts as another program
 * on it, and reads back what the library did.
 *
 * Nothing is registered: the DLL serves the device enumerator's class
 * {BCDE0395-E52F-467C-8E3D-C4579291692E} (ThreadingModel Both) to the threads whose
 * activation context names it (registration-free COM). Three ways give a thread that
 * context, each with sorbelsim.dll in the folder that the manifest's assembly stands for:
 *   - sorbelsim.manifest beside a program that embeds no manifest of its own, as
 *     <program>.exe.manifest: every thread of that process;
 *   - SorbelSimActivate, for any program (one that embeds its own manifest too): the DLL is
 *     loaded from its folder and activates its own manifest resource
 *     (SORBELSIM_MANIFEST_RESOURCE, of type RT_MANIFEST) on the calling thread until
 *     SorbelSimDeactivate; that thread then calls the library;
 *   - CreateActCtxW and ActivateActCtx on the kit's <arch>/sorbelsim.manifest where it lies,
 *     beside the DLL, by a host that prefers to hold the context itself.
 * SorbelSimEnumeratorIsKit tells the thread whether the enumerator it gets is the kit's.
 * The test programs of this project reach it through a Wine prefix that registers the DLL
 * as the class's server instead (their own scripts do that).
 *
 * A program that wants to control the simulator talks to the one loaded copy: the module
 * that it loaded itself, or, once something has created an enumerator,
 * GetModuleHandleW(L"sorbelsim.dll"); SorbelSimLoadApi fills a SorbelSimApi from it.
 *
 * Until the first SorbelSimReset the simulator shows a demo system: "Speakers" (the
 * default, master 0.8), "Kopfhörer" (0.5) and "LG TV 📺" (1.0), active, and a disabled
 * "Line Out"; ids "speakers", "headphones", "hdmi", "line-out".
 *
 * The functions may be called from any thread, but not from inside a callback that the
 * simulator is delivering (SorbelSimWaitForNotifications then returns at once). They
 * return S_OK, or E_INVALIDARG for an unknown endpoint id, a level outside 0..1, a fault
 * that cannot be armed, or a bad argument.
 *
 * Endpoint notification clients (IMMNotificationClient) registered on an enumerator hear,
 * on the notification thread, OnDeviceAdded, OnDeviceRemoved, OnDeviceStateChanged and
 * OnPropertyValueChanged when an endpoint is added, removed, enabled or disabled, or renamed,
 * and OnDefaultDeviceChanged for each flow and role whose default became another endpoint or
 * none; they count among the registrations. An endpoint's id (IMMDevice::GetId, and what
 * IMMDeviceEnumerator::GetDevice takes) is its configured id.
 *
 * Accounting: objects are the simulated COM objects with references outstanding; property
 * strings are those handed out in PROPVARIANTs (and endpoint ids) and not yet freed (the platform's
 * PropVariantClear frees them with CoTaskMemFree, which the simulator watches through an
 * IMallocSpy); registrations are callbacks registered and not unregistered. */
#ifndef SORBELSIM_H
#define SORBELSIM_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How an endpoint's name property is stored. */
#define SORBELSIM_PROPERTY_STRING 0      /* VT_LPWSTR with the text */
#define SORBELSIM_PROPERTY_ABSENT 1      /* VT_EMPTY */
#define SORBELSIM_PROPERTY_NON_STRING 2  /* VT_UI4 */
#define SORBELSIM_PROPERTY_NULL_STRING 3 /* VT_LPWSTR with a null pointer */

#define SORBELSIM_TEXT_CHARS 64

/* The RT_MANIFEST resource of sorbelsim.dll that SorbelSimActivate activates. */
#define SORBELSIM_MANIFEST_RESOURCE 2

typedef struct SorbelSimEndpoint {
    const char* id; /* unique within the system */
    const WCHAR* interfaceName;
    const WCHAR* deviceDesc;
    int interfaceNameForm; /* SORBELSIM_PROPERTY_* */
    int deviceDescForm;
    BOOL active;
    float masterLevel;
    BOOL masterMute;
    float sessionLevel; /* the host process's default session on the endpoint */
    BOOL sessionMute;
} SorbelSimEndpoint;

typedef struct SorbelSimLevels {
    float masterLevel;
    BOOL masterMute;
    float sessionLevel;
    BOOL sessionMute;
} SorbelSimLevels;

typedef struct SorbelSimCounts {
    UINT objects;
    UINT propertyStrings;
    UINT registrations;
} SorbelSimCounts;

/* One platform call, in the order made. Operations are numbered 0..SorbelSimOpCount()-1 and
 * named by SorbelSimOpName ("CoCreateInstance", "EndpointSetMasterLevel", "Notify", ...); a
 * program looks the numbers up by name (SorbelSimOpByName), they are not fixed. Objects are
 * named "<interface>#<serial>". CoCreateGuid, PropVariantClear and PostMessageW are the
 * system's own here: they are not in the journal and cannot be made to fail (posts are
 * what the host's windows receive). A CoCreateInstance fault fails the class factory's
 * CreateInstance; an object left by it is released there, since the COM runtime hands its
 * caller nothing of a failed creation. The class context of a CoCreateInstance stays with
 * the COM runtime: the journal shows CLSCTX_INPROC_SERVER, the one that reached the factory. */
typedef struct SorbelSimJournalEntry {
    int op;
    char object[SORBELSIM_TEXT_CHARS];     /* the object the call was made on */
    char endpointId[SORBELSIM_TEXT_CHARS];
    char created[SORBELSIM_TEXT_CHARS];    /* what the call handed out, also when it failed */
    const void* callback;                  /* registrations, unregistrations, notifications */
    BOOL hasLevel;
    float level;
    BOOL hasFlag;
    BOOL flag;
    BOOL hasContext; /* FALSE: the writer passed no event context */
    GUID context;
    HRESULT result;
    BOOL hasReferences; /* Release: the references left afterwards */
    ULONG references;
    BOOL onNotificationThread; /* made on the simulator's notification thread */
    /* NotifyClient: the method called ("OnDeviceAdded", ...; "OnPropertyValueChanged" with the
     * key after a space), the endpoint's id in endpointId (empty for no default), the new state
     * and the flow and role in the call's arguments (stateMask, dataFlow, role). */
    char event[SORBELSIM_TEXT_CHARS];
} SorbelSimJournalEntry;

/* The arguments that choose what a call delivers, as the caller passed them; a has* flag is
 * FALSE for a call that takes none of that kind. classContext: CoCreateInstance and both
 * Activates; dataFlow: EnumAudioEndpoints (with stateMask) and GetDefaultAudioEndpoint (with
 * role); storeAccess: OpenPropertyStore; session (FALSE for a null GUID) and streamFlags:
 * GetAudioSessionControl and GetSimpleAudioVolume. */
typedef struct SorbelSimCallArguments {
    BOOL hasClassContext;
    DWORD classContext;
    BOOL hasDataFlow;
    int dataFlow;
    BOOL hasStateMask;
    DWORD stateMask;
    BOOL hasRole;
    int role;
    BOOL hasStoreAccess;
    DWORD storeAccess;
    BOOL hasSession;
    GUID session;
    BOOL hasStreamFlags;
    DWORD streamFlags;
} SorbelSimCallArguments;

/* The nth call of op from now on (1 = the next) fails with result; with every, each call from
 * the nth on; with leaveObject a failing call that delivers an object still stores one. */
typedef struct SorbelSimFault {
    int op;
    HRESULT result;
    int nth;
    BOOL every;
    BOOL leaveObject;
} SorbelSimFault;

/* A message posted to no window (PostMessageW with a null window), which lands in the queue
 * of the thread that posts it. */
typedef struct SorbelSimPost {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
} SorbelSimPost;

/* How notifications reach the callbacks. All FALSE and 0 is the ordinary way: on the
 * notification thread, and Unregister returns only once a delivery to that callback has
 * ended. synchronous: every change is delivered on the thread that made it, inside the write,
 * before it returns. heldByDelivery: each delivery holds a reference of its own on the
 * callback, and Unregister does not wait for it; beforeCallMs and beforeReleaseMs make such
 * a delivery call late and release later still. beforeObjectReleaseMs slows every Release
 * of a simulated object made on the notification thread: there, with heldByDelivery, a
 * callback destroyed by the delivery's late Release lets go of its own objects.
 * sinksUnreferenced: the endpoint-volume and session registrations made from then on take no
 * reference on their callback and unregistering releases none, as Wine 8's Core Audio
 * registers them (they are still delivered to, unlike Wine's); clientsUnreferenced: the same
 * for endpoint notification clients, as Wine registers those. staleObjectsAnswerReads: the
 * objects of an endpoint that went (removed or disabled) keep answering reads (levels,
 * mutes) and refuse writes, registrations and Activate with AUDCLNT_E_DEVICE_INVALIDATED,
 * for good, also once the endpoint is active again or one of the same id is back; FALSE,
 * they refuse everything while it is gone. */
typedef struct SorbelSimDeliveryMode {
    BOOL synchronous;
    BOOL heldByDelivery;
    UINT beforeCallMs;
    UINT beforeReleaseMs;
    UINT beforeObjectReleaseMs;
    BOOL sinksUnreferenced;
    BOOL clientsUnreferenced;
    BOOL staleObjectsAnswerReads;
} SorbelSimDeliveryMode;

/* The control functions: return type, name, parameters. */
#define SORBELSIM_FUNCTIONS(X)                                                                       \
    /* Drops every endpoint, fault and journal entry and starts the notification thread; fails */ \
    /* when the task allocator's spy, which sees property strings freed, cannot be registered. */   \
    X(HRESULT, SorbelSimReset, (void))                                                              \
    /* Delivers what is pending and stops the notification thread (until the next Reset). */        \
    X(void, SorbelSimShutdown, (void))                                                              \
    X(HRESULT, SorbelSimAddEndpoint, (const SorbelSimEndpoint* endpoint))                           \
    /* flow: 0 renders (as SorbelSimAddEndpoint), 1 captures (a microphone: listed only for    */ \
    /* eCapture or eAll, the default only of eCapture). */                                          \
    X(HRESULT, SorbelSimAddEndpointOfFlow, (const SorbelSimEndpoint* endpoint, int flow))           \
    X(HRESULT, SorbelSimSetActive, (const char* id, BOOL active))                                   \
    /* Unplugged: no collection lists it any more, its objects fail; the id may come again. */      \
    X(HRESULT, SorbelSimRemoveEndpoint, (const char* id))                                           \
    /* New names for both properties (their forms stay). */                                          \
    X(HRESULT, SorbelSimRenameEndpoint, (const char* id, const WCHAR* interfaceName, const WCHAR* deviceDesc)) \
    /* A null id: no default endpoint (GetDefaultAudioEndpoint then fails). */                       \
    X(HRESULT, SorbelSimSetDefaultEndpoint, (const char* id))                                       \
    /* The default of the endpoint's flow for one role (0 console, 1 multimedia, 2 communi-   */ \
    /* cations), ahead of SorbelSimSetDefaultEndpoint's. */                                          \
    X(HRESULT, SorbelSimSetDefaultEndpointForRole, (const char* id, int role))                      \
    /* Another program's changes, with its event context (null for none). */                         \
    X(HRESULT, SorbelSimOtherSetMasterLevel, (const char* id, float level, const GUID* context))    \
    X(HRESULT, SorbelSimOtherSetMasterMute, (const char* id, BOOL mute, const GUID* context))       \
    X(HRESULT, SorbelSimOtherSetSessionLevel, (const char* id, float level, const GUID* context))   \
    X(HRESULT, SorbelSimOtherSetSessionMute, (const char* id, BOOL mute, const GUID* context))      \
    /* Level and mute in one change, with one notification, as the platform reports them. */       \
    X(HRESULT, SorbelSimOtherSetMaster, (const char* id, float level, BOOL mute, const GUID* context)) \
    X(HRESULT, SorbelSimOtherSetSession, (const char* id, float level, BOOL mute, const GUID* context)) \
    X(HRESULT, SorbelSimGetLevels, (const char* id, SorbelSimLevels* levels))                       \
    /* The id of the active render endpoint at an index, as a collection of them lists it; the  */ \
    /* id of the default render endpoint of the console role. */                                    \
    X(HRESULT, SorbelSimActiveEndpointId, (UINT index, char* id, UINT size))                        \
    X(HRESULT, SorbelSimDefaultEndpointId, (char* id, UINT size))                                   \
    /* The endpoint's device description and its interface name, cut to size - 1 code units. */     \
    X(HRESULT, SorbelSimEndpointDescription, (const char* id, WCHAR* text, UINT size))              \
    X(HRESULT, SorbelSimEndpointInterfaceName, (const char* id, WCHAR* text, UINT size))            \
    /* Until every notification queued so far, and those they caused, has been delivered. */        \
    X(void, SorbelSimWaitForNotifications, (void))                                                  \
    X(UINT, SorbelSimJournalSize, (void))                                                           \
    X(HRESULT, SorbelSimJournalAt, (UINT index, SorbelSimJournalEntry* entry))                      \
    X(void, SorbelSimClearJournal, (void))                                                          \
    X(HRESULT, SorbelSimCallArgumentsAt, (UINT index, SorbelSimCallArguments* arguments))           \
    X(void, SorbelSimGetCounts, (SorbelSimCounts* counts))                                          \
    /* Unregister calls refused (not registered there, a second time, null) since the DLL     */ \
    /* was loaded; Reset does not restart the count. */                                             \
    X(UINT, SorbelSimRefusedUnregistrations, (void))                                                \
    /* What is still alive, in one line; returns the length of the whole text. */                   \
    X(UINT, SorbelSimDescribeLive, (char* buffer, UINT size))                                       \
    X(int, SorbelSimOpCount, (void))                                                                \
    X(const char*, SorbelSimOpName, (int op))                                                       \
    X(int, SorbelSimOpByName, (const char* name)) /* -1 for an unknown name */                     \
    X(HRESULT, SorbelSimInjectFault, (const SorbelSimFault* fault))                                 \
    /* A success in place of a call's own: the nth call of op from now on (with every, each     */ \
    /* from the nth on) does all it would do and answers result, a success code (S_FALSE, say); */ \
    /* a call that fails anyway still fails. Not for CoCreateGuid and PostMessage (the system's   */ \
    /* own here). Cleared with the faults, and by Reset. */                                         \
    X(HRESULT, SorbelSimInjectSuccessCode, (int op, HRESULT result, int nth, BOOL every))          \
    X(void, SorbelSimClearFaults, (void))                                                           \
    /* The posts to no window that callbacks made: after each delivery the simulator reads the  */ \
    /* queue of the thread it delivered on (its notification thread, or the writer's in          */ \
    /* synchronous mode) for messages posted to no window. Returns how many it found since the   */ \
    /* last call or Reset and copies the first `size` of them, in order; all are then gone. */      \
    X(UINT, SorbelSimTakeNullWindowPosts, (SorbelSimPost* posts, UINT size))                       \
    /* The class factory hands out enumerators (TRUE) since the DLL was loaded. */                  \
    X(BOOL, SorbelSimServed, (void))                                                                \
    /* From the next delivery on; Reset restores the ordinary way. */                                \
    X(HRESULT, SorbelSimSetDeliveryMode, (const SorbelSimDeliveryMode* mode))                       \
    /* Deliveries holding a reference on a callback right now (heldByDelivery). */                   \
    X(UINT, SorbelSimDeliveriesHoldingCallbacks, (void))                                            \
    /* The DLL's own manifest made the calling thread's active activation context; *cookie   */ \
    /* is for SorbelSimDeactivate on the same thread. Fails with the platform's error.        */ \
    X(HRESULT, SorbelSimActivate, (ULONG_PTR* cookie))                                              \
    X(HRESULT, SorbelSimDeactivate, (ULONG_PTR cookie))                                              \
    /* Creates the device enumerator as the library does, on the calling thread (initialising */ \
    /* COM for the question alone if the thread has not), and releases it: S_OK when the kit  */ \
    /* served it, S_FALSE when another server did (the system's Core Audio), else the         */ \
    /* creation's failure. The simulator's journal shows the creation and the release.        */ \
    X(HRESULT, SorbelSimEnumeratorIsKit, (void))                                                   \
    /* Another program unplugs the endpoint (as SorbelSimRemoveEndpoint) when the nth call of  */ \
    /* op from now on (1 = the next; a method of a simulated object, made on any thread)      */ \
    /* begins, before the call does anything; made on a thread other than the notification    */ \
    /* thread, the call goes on only once the notifications of the removal are delivered.    */ \
    /* Dropped by SorbelSimClearFaults and Reset. E_INVALIDARG for an unknown id, op or an nth */ \
    /* below 1. */                                                                                   \
    X(HRESULT, SorbelSimRemoveEndpointAtCall, (int op, int nth, const char* id))                   \
    /* Registrations left on objects that are destroyed (a callback whose unregistration     */ \
    /* failed) stop counting, and those that hold a reference on their callback release it;  */ \
    /* for a test that has seen such a leak and checks that nothing else is left. Returns how */ \
    /* many. */                                                                                      \
    X(UINT, SorbelSimForgetOrphanedRegistrations, (void))                                         \
    /* The host's default session on the endpoint is disconnected: its callbacks hear         */ \
    /* OnSessionDisconnected(reason, an AudioSessionDisconnectReason: 0 DeviceRemoval ... 5    */ \
    /* ExclusiveModeOverride) on the notification thread; from then on the session's objects  */ \
    /* handed out before refuse every call but the unregistration with                         */ \
    /* AUDCLNT_E_DEVICE_INVALIDATED and their callbacks hear nothing more; a session asked for  */ \
    /* afterwards is a new one that works. E_INVALIDARG for an unknown id or reason. */            \
    X(HRESULT, SorbelSimDisconnectSession, (const char* id, int reason))                          \
    /* The audio service stops. Announced, the sessions' callbacks first hear                  */ \
    /* OnSessionDisconnected(DisconnectReasonServerShutdown); crashed, nothing is told. Every  */ \
    /* object alive, and every call made while it is stopped, answers                          */ \
    /* AUDCLNT_E_SERVICE_NOT_RUNNING (an enumerator is still handed out); every registration   */ \
    /* dies (stops counting, releases its callback, delivers nothing more; unregistering it     */ \
    /* answers RPC_E_DISCONNECTED). Returns once what it tells is delivered. */                    \
    X(HRESULT, SorbelSimStopAudioService, (BOOL announced))                                       \
    /* The audio service runs again with the same endpoints and ids: objects handed out before  */ \
    /* the stop answer RPC_E_DISCONNECTED, new ones work; with enumeratorsSurvive the           */ \
    /* enumerators alive work again (their registrations died all the same). */                   \
    X(HRESULT, SorbelSimStartAudioService, (BOOL enumeratorsSurvive))

#ifdef SORBELSIM_BUILDING
#define SORBELSIM_EXPORT_DECLARE(type, name, parameters) __declspec(dllexport) type name parameters;
SORBELSIM_FUNCTIONS(SORBELSIM_EXPORT_DECLARE)
#endif

/* The control functions found at run time. */
typedef struct SorbelSimApi {
#define SORBELSIM_POINTER(type, name, parameters) type(*name) parameters;
    SORBELSIM_FUNCTIONS(SORBELSIM_POINTER)
#undef SORBELSIM_POINTER
} SorbelSimApi;

/* Fills every pointer from the loaded module; FALSE if any function is missing. */
static inline BOOL SorbelSimLoadApi(HMODULE module, SorbelSimApi* api) {
    BOOL complete = module != NULL;
#define SORBELSIM_FIND(type, name, parameters)                                             \
    api->name = module != NULL ? (type(*) parameters)(void (*)(void))GetProcAddress(module, #name) : NULL; \
    if (api->name == NULL) complete = FALSE;
    SORBELSIM_FUNCTIONS(SORBELSIM_FIND)
#undef SORBELSIM_FIND
    return complete;
}

#ifdef __cplusplus
}
#endif

#endif
