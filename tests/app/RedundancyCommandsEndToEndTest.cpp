// The redundancy commands as the page sends them, on a machine whose link is off: diagnosis,
// diagnostics, the download worker's peer, and a takeover with nobody to take over from.
// Enabling the link broadcasts, so that road is driven only in network namespaces
// (tests/net/redundancy).
#include "tests/app/LibraryTestSupport.h"

#include "storage/StorageRoot.h"

namespace
{
using RedundancyOnTheBridge = LibraryPage;
}

TEST_F (RedundancyOnTheBridge, DiagnosisAndDiagnosticsAnswerWhileTheLinkIsOff)
{
    send ("REDUNDANCY_DIAGNOSE");
    const auto diagnosis = waitFor ("REDUNDANCY_DIAGNOSIS", "buscando", "veredicto", 5000);
    ASSERT_TRUE (diagnosis.isObject());
    EXPECT_FALSE ((bool) diagnosis["tieneArregloAqui"]);
    EXPECT_EQ ((int) diagnosis["msBuscando"], 0);
    EXPECT_FALSE ((bool) diagnosis["oimosUnAnuncio"]);

    send ("GET_REDUNDANCY_DIAGNOSTICS", { { "id", "d1" } });
    const auto diagnostics = waitFor ("REDUNDANCY_DIAGNOSTICS", "d1", "id", 5000);
    ASSERT_TRUE (diagnostics.isObject());
    const auto d = diagnostics["diagnostics"];
    EXPECT_EQ (d["role"].toString(), "solo");
    EXPECT_FALSE ((bool) d["peerConnected"]);
    EXPECT_EQ ((int) d["latencySamples"], 0);
    EXPECT_EQ ((int) d["wireVersion"], 6);
}

TEST_F (RedundancyOnTheBridge, TheLanSourceIsStoredAndATakeoverWithoutTheLinkReportsNothing)
{
    send ("REDUNDANCY_SET_LAN_SOURCE", { { "activa", true }, { "host", "10.0.0.7" } });
    send ("REDUNDANCY_SET_MOUNTED_IDENTITY", { { "setlistId", "set-1" }, { "versionId", "v2" } });
    send ("REDUNDANCY_SET_LIBRARY_INDEX", { { "entries", juce::var ("not an array") } });
    send ("REDUNDANCY_FORCE_TAKEOVER");
    send ("REDUNDANCY_SIMULATE_LOSS", { { "seconds", 0 } });
    send ("REDUNDANCY_SEND_STATE", { { "state", "{}" } });
    // No machine waits for the person's approval: nothing is pinned, nothing is written.
    send ("REDUNDANCY_APPROVE_PEER_KEY", { { "key", "0000-0000-0000-0000" } });
    send ("REDUNDANCY_DISABLE");
    pumpFor (200);
    const auto& source = main->getRedundancyLanSource();
    EXPECT_TRUE (source.activa);
    EXPECT_EQ (source.host, "10.0.0.7");
    EXPECT_EQ (source.token, 0u);       // no pairing yet
    EXPECT_EQ (source.puerto, 8774);    // the peer's library port, from the default control port
    EXPECT_TRUE (events ("REDUNDANCY_FAILOVER").empty());
    EXPECT_EQ (main->getRedundancyEngine().getRole(), corvantix::redundancy::Role::None);
    EXPECT_FALSE (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("redundancy-link.json").exists());
    // Without a peer nothing moves between the machines.
    const auto conditions = main->condicionesDeTransferencia();
    EXPECT_EQ (conditions.msSincePeerPosition, corvantix::redundancy::neverHeard);
    EXPECT_EQ (corvantix::redundancy::evaluateTransfer (conditions), corvantix::redundancy::TransferDecision::NoPeer);
}
