// IMMEndpoint: a device tells its data flow, as an object of its own that the accounting
// counts, also once its endpoint went; both calls can be made to fail.
#include <string>

#include "platform/platform.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

// Asks devices for IMMEndpoint and checks the render or capture flow that the returned object
// tells. SetUp adds a capture endpoint, "microphone", beside the render endpoints the tests name,
// so both answers occur. FlowOf walks from id to device to endpoint object to flow, while the
// other tests hold the objects themselves to check live counts, the journal and injected faults.
class EndpointFlowTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim::EndpointConfig microphone = Endpoint("microphone", u"Microphone", u"USB Audio Device", 0.6f);
        // Endpoint() is given no flow, so it is set here before the endpoint is added; the
        // microphone row and the eCapture check below depend on it.
        microphone.flow = eCapture;
        sim::AddEndpoint(microphone);
    }

    // The flow of the endpoint `id` as a device found by GetDevice tells it.
    static HRESULT FlowOf(const char16_t* id, EDataFlow& flow) {
        Ref<IMMDevice> device;
        const HRESULT found = Enumerator()->GetDevice(reinterpret_cast<LPCWSTR>(id), device.Out());
        // The first failing call's code is returned at once, so S_OK from this helper vouches for
        // the lookup, the query and the read together.
        if (FAILED(found)) return found;
        Ref<IMMEndpoint> endpoint;
        const HRESULT queried = device->QueryInterface(IID_IMMEndpoint, endpoint.OutVoid());
        if (FAILED(queried)) return queried;
        return endpoint->GetDataFlow(&flow);
    }
};

TEST_F(EndpointFlowTest, EachDeviceTellsItsFlowWhateverItsState) {
    struct Row {
        const char16_t* id;
        EDataFlow flow;
    };
    for (const Row& row : {Row{u"speakers", eRender}, Row{u"line-out", eRender}, Row{u"microphone", eCapture}}) {
        // eAll is a value no row expects, so a call that answered S_OK without writing the flow
        // would fail the comparison.
        EDataFlow flow = eAll;
        ASSERT_EQ(FlowOf(row.id, flow), S_OK);
        EXPECT_EQ(flow, row.flow);
    }
}

TEST_F(EndpointFlowTest, TheEndpointObjectIsCountedJournaledAndOutlivesItsEndpoint) {
    Ref<IMMDevice> device;
    ASSERT_EQ(Enumerator()->GetDevice(reinterpret_cast<LPCWSTR>(u"microphone"), device.Out()), S_OK);
    // Counted while the device is already held, so the difference of one is the endpoint object
    // alone.
    const std::size_t before = sim::LiveObjects();
    Ref<IMMEndpoint> endpoint;
    ASSERT_EQ(device->QueryInterface(IID_IMMEndpoint, endpoint.OutVoid()), S_OK);
    EXPECT_EQ(sim::LiveObjects(), before + 1) << sim::DescribeLive();
    EXPECT_NE(sim::DescribeLive().find("IMMEndpoint#"), std::string::npos);
    sim::RemoveEndpoint("microphone");
    EDataFlow flow = eAll;
    EXPECT_EQ(endpoint->GetDataFlow(&flow), S_OK);
    EXPECT_EQ(flow, eCapture);
    // The null call comes last on purpose of the next lines: the journal's last entry is then this
    // refused call, which shows that refusals are journaled too.
    EXPECT_EQ(endpoint->GetDataFlow(nullptr), E_POINTER);
    const sim::JournalEntry last = sim::Journal().back();
    EXPECT_EQ(last.op, sim::Op::GetDataFlow);
    EXPECT_EQ(last.result, E_POINTER);
    endpoint.Reset();
    EXPECT_EQ(sim::LiveObjects(), before);
    // Other interfaces go on as before.
    Ref<IUnknown> unknown;
    EXPECT_EQ(device->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
    EXPECT_EQ(sim::LiveObjects(), before) << "IUnknown is the device itself";
}

TEST_F(EndpointFlowTest, EitherCallCanFailAndAFailureMayLeaveAnObject) {
    for (bool leaveObject : {false, true}) {
        SCOPED_TRACE(leaveObject ? "leaving an object" : "leaving nothing");
        Ref<IMMDevice> device;
        ASSERT_EQ(Enumerator()->GetDevice(reinterpret_cast<LPCWSTR>(u"speakers"), device.Out()), S_OK);
        sim::InjectFault({sim::Op::QueryEndpoint, E_NOINTERFACE, 1, false, leaveObject});
        Ref<IMMEndpoint> endpoint;
        EXPECT_EQ(device->QueryInterface(IID_IMMEndpoint, endpoint.OutVoid()), E_NOINTERFACE);
        EXPECT_EQ(static_cast<bool>(endpoint), leaveObject);
        // The fault was armed for one call, so the same query now succeeds in both rounds.
        ASSERT_EQ(device->QueryInterface(IID_IMMEndpoint, endpoint.OutVoid()), S_OK);
        sim::InjectFault({sim::Op::GetDataFlow, E_FAIL, 1});
        EDataFlow flow = eAll;
        EXPECT_EQ(endpoint->GetDataFlow(&flow), E_FAIL);
        EXPECT_EQ(endpoint->GetDataFlow(&flow), S_OK);
        EXPECT_EQ(flow, eRender);
    }
}

}  // namespace
}  // namespace simtest
