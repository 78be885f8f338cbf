// The acquisition engine against the scripted layer: devices, connection, item trees, property
// writes and the two dialogs.
#include "ScriptedWiaLayer.h"
#include "scan/wia/TWiaEngine.h"

#include <QObject>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace folvane {
namespace {

using test::Item;
using test::RecordedWrite;
using test::ScriptedWiaLayer;

// Runs TWiaEngine against a scripted layer that records the calls made to it as strings, so the
// tests can check what the engine answers and also what it asked the layer to do. A test usually
// fills the script first (devices, dialog choices, refusals, transfers), then makes the engine
// through engine(), and afterwards reads the recorded calls, the writes and the engine's own
// state. Much of what is pinned down is implicit state: which device is connected, when device 0
// is connected without being asked for, and when the device list is read again. Order matters
// inside a test, because even asking for the device count can change the connection.
class WiaEngineTest : public ::testing::Test {
protected:
    // Makes the engine on first use rather than in a set-up step, because construction already
    // calls the layer; a test can therefore still change `available` or the devices beforehand.
    // Later calls return the same engine.
    TWiaEngine& engine() {
        if (!engine_) {
            engine_ = std::make_unique<TWiaEngine>(layer, &owner);
        }
        return *engine_;
    }
    // Matches the whole recorded string, so flags and arguments count too; callsStartingWith is
    // for cases where only the kind of call, or the number of calls, matters.
    bool called(const std::string& call) const {
        return std::find(layer.calls.begin(), layer.calls.end(), call) != layer.calls.end();
    }
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& call : layer.calls) {
            if (call.starts_with(prefix)) {
                found.push_back(call);
            }
        }
        return found;
    }

    // The layer and the owner are declared before the engine, so they are destroyed after it: the
    // engine still calls the layer from its destructor.
    ScriptedWiaLayer layer;
    QObject owner;
    std::unique_ptr<TWiaEngine> engine_;
};

TEST_F(WiaEngineTest, RegistersForThreeEventsAndEndsEverythingItStarted) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    engine();
    // Only the opening calls are compared, which leaves anything the engine does after registering
    // out of this check.
    const std::vector<std::string> start(layer.calls.begin(), layer.calls.begin() + 5);
    EXPECT_EQ(start, (std::vector<std::string>{"initialize", "device manager",
                                               "register item-created flags=0 device=",
                                               "register item-deleted flags=0 device=",
                                               "register tree-updated flags=0 device="}));
    EXPECT_EQ(layer.registrationsHeld, 3);
    // Destroying the engine here, with the layer still alive, lets its closing calls be read: the
    // registrations go first and "uninitialize" comes last.
    engine_.reset();
    EXPECT_EQ(layer.registrationsHeld, 0);
    EXPECT_EQ(layer.calls.back(), "uninitialize");
}

TEST_F(WiaEngineTest, WithoutTheServiceEveryOperationDoesNothing) {
    layer.available = false;
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    EXPECT_EQ(engine().DeviceCount(), 0);
    EXPECT_EQ(engine().DeviceInfo(0), nullptr);
    EXPECT_FALSE(engine().ConnectDevice(0));
    EXPECT_FALSE(engine().SelectDeviceDialog());
    EXPECT_FALSE(engine().AcquireDialog(true));
    EXPECT_FALSE(engine().SetDeviceProperty(kWiaDpsPages, 0));
    EXPECT_FALSE(engine().SetItemProperty(kWiaIpsXres, 300));
    // Starts as true so that only a callback reporting false can pass. There is no waiting, so the
    // refusal must arrive before Transfer returns.
    bool result = true;
    engine().Transfer(nullptr, true, [&](bool ok) { result = ok; });
    EXPECT_FALSE(result);
    // The exact list shows that nothing follows the failed start: no registration, no enumeration
    // and no dialog.
    EXPECT_EQ(layer.calls, (std::vector<std::string>{"initialize", "device manager"}));
}

TEST_F(WiaEngineTest, EnumerationReadsTheSevenPropertiesInOrderAndTellsTheKind) {
    layer.devices = {test::Scanner("dev0", "Scanner A"), test::Camera("dev1", "Camera B"),
                     test::Scanner("dev2", "Video C"), test::Scanner("dev3", "Odd D")};
    layer.devices[2].kind = kWiaDeviceTypeVideo;
    // 9 is none of the kinds the engine tells apart, and such a device is reported as a scanner.
    layer.devices[3].kind = 9;
    ASSERT_EQ(engine().DeviceCount(), 4);
    EXPECT_TRUE(called("read info dev0 2,7,5,15,6,8,3"));
    // A single enumeration, although DeviceCount has also connected device 0 by now.
    EXPECT_EQ(callsStartingWith("enumerate"), std::vector<std::string>{"enumerate flags=16"});
    const TWiaDeviceInfo* first = engine().DeviceInfo(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Id, "dev0");
    EXPECT_EQ(first->Name, "Scanner A");
    EXPECT_EQ(first->Vendor, "Vendor of Scanner A");
    EXPECT_EQ(first->Port, "port-dev0");
    EXPECT_EQ(engine().DeviceInfo(1)->Kind, TWiaDeviceKind::KindCamera);
    EXPECT_EQ(engine().DeviceInfo(2)->Kind, TWiaDeviceKind::KindVideo);
    EXPECT_EQ(engine().DeviceInfo(3)->Kind, TWiaDeviceKind::KindScanner);
    // With four devices the valid indexes are 0 to 3; one past the end and a negative index both
    // give null.
    EXPECT_EQ(engine().DeviceInfo(4), nullptr);
    EXPECT_EQ(engine().DeviceInfo(-1), nullptr);
}

TEST_F(WiaEngineTest, NoDevices) {
    EXPECT_EQ(engine().DeviceCount(), 0);
    EXPECT_EQ(engine().DeviceInfo(0), nullptr);
    EXPECT_FALSE(engine().ConnectDevice(0));
    EXPECT_EQ(engine().DeviceItem, nullptr);
}

TEST_F(WiaEngineTest, TheCountConnectsDeviceZeroWhenNothingIsConnected) {
    layer.devices = {test::Scanner("dev0", "Scanner A"), test::Scanner("dev1", "Scanner B")};
    EXPECT_EQ(engine().DeviceCount(), 2);
    EXPECT_TRUE(called("create dev0"));
    ASSERT_NE(engine().DeviceItem, nullptr);
    EXPECT_EQ(engine().ConnectedIndex, 0);
    // Once a device is connected, the count leaves the connection alone.
    ASSERT_TRUE(engine().ConnectDevice(1));
    EXPECT_EQ(engine().DeviceCount(), 2);
    EXPECT_EQ(engine().ConnectedIndex, 1);
}

// ConnectDevice(3) fails with one device present, yet 3 stays in ConnectedIndex, so DeviceItem is
// what tells whether a device is connected. DeviceCount must not be called in between, since it
// would connect device 0 itself and hide the fallback made by the property write.
TEST_F(WiaEngineTest, AStaleIndexConnectsNothingAndThePropertyWriteTriesDeviceZero) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    EXPECT_FALSE(engine().ConnectDevice(3));
    EXPECT_EQ(engine().DeviceItem, nullptr);
    EXPECT_EQ(engine().ConnectedIndex, 3);
    EXPECT_TRUE(engine().SetDeviceProperty(kWiaDpsPages, 0));
    EXPECT_EQ(engine().ConnectedIndex, 0);
    EXPECT_EQ(layer.writes, (std::vector<RecordedWrite>{{"Root", kWiaDpsPages, 0, true}}));
}

TEST_F(WiaEngineTest, AFailedCreationLeavesNothingConnected) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    layer.devices[0].createFails = true;
    EXPECT_FALSE(engine().ConnectDevice(0));
    EXPECT_EQ(engine().DeviceItem, nullptr);
    // With nothing connected the write tries device 0 again, and that creation fails as well.
    EXPECT_FALSE(engine().SetItemProperty(kWiaIpsXres, 300));
}

TEST_F(WiaEngineTest, TheItemTreeMirrorsTheDeviceAndTheFirstImageIsFoundInFoldersOnly) {
    test::ScriptedDevice device = test::Scanner("dev0", "Scanner A");
    // A file item whose children are not looked into, then a folder with an image deep inside,
    // then another image: the one inside the folder comes first.
    device.root->children = {
        Item("Notes", kWiaItemTypeFile, {Item("Hidden", kWiaItemTypeImage)}),
        Item("Outer", kWiaItemTypeFolder,
             {Item("Inner", kWiaItemTypeFolder, {Item("Deep", kWiaItemTypeImage)})}),
        Item("Later", kWiaItemTypeImage)};
    layer.devices = {device};
    ASSERT_TRUE(engine().ConnectDevice(0));
    // The reference points into the tree the engine holds, so it is good only while nothing
    // reconnects or replaces the items; the write below leaves the tree as it is.
    const TWiaItem& root = *engine().DeviceItem;
    ASSERT_EQ(root.SubItems.size(), 3u);
    EXPECT_TRUE(root.SubItems[0]->SubItems.empty()); // not a folder: not enumerated
    ASSERT_EQ(root.SubItems[1]->SubItems.size(), 1u);
    TWiaItem* first = TWiaEngine::FirstImageItem(engine().DeviceItem.get());
    ASSERT_NE(first, nullptr);
    // The search goes depth first: Notes is passed over, then Outer, Inner and Deep are followed
    // (child 1, then 0, then 0) before Later is reached.
    EXPECT_EQ(first, root.SubItems[1]->SubItems[0]->SubItems[0].get());
    EXPECT_TRUE(engine().SetItemProperty(kWiaIpsXres, 300));
    EXPECT_EQ(layer.writes.back().item, "Deep");
    // An image item is its own first image, whatever it holds.
    EXPECT_EQ(TWiaEngine::FirstImageItem(root.SubItems[2].get()), root.SubItems[2].get());
    EXPECT_EQ(TWiaEngine::FirstImageItem(nullptr), nullptr);
}

TEST_F(WiaEngineTest, ARefusedWriteAnswersFalse) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    // One refusal is for a single value, so 300 is still taken where 1200 is not; the other is for
    // the property whatever the value.
    layer.devices[0].root->children[0]->refusedValues = {{kWiaIpsXres, 1200}};
    layer.devices[0].root->children[0]->refusedProperties = {kWiaIpaDatatype};
    EXPECT_TRUE(engine().SetItemProperty(kWiaIpsXres, 300));
    EXPECT_FALSE(engine().SetItemProperty(kWiaIpsXres, 1200));
    EXPECT_FALSE(engine().SetItemProperty(kWiaIpaDatatype, 0));
    // Changed while the device is connected: a root without property storage makes the device
    // write fail.
    layer.devices[0].root->hasPropertyStorage = false;
    EXPECT_FALSE(engine().SetDeviceProperty(kWiaDpsPages, 0));
}

TEST_F(WiaEngineTest, SelectionDialogConnectsTheChosenDeviceOrNothing) {
    layer.devices = {test::Scanner("dev0", "Scanner A"), test::Scanner("dev1", "Scanner B")};
    layer.selectDialogChoice = "dev1";
    EXPECT_TRUE(engine().SelectDeviceDialog());
    EXPECT_TRUE(called("select dialog type=0 flags=1"));
    EXPECT_EQ(engine().ConnectedIndex, 1);

    // Cancelled: the device is gone until the next operation that needs one connects device 0.
    layer.selectDialogChoice.reset();
    EXPECT_FALSE(engine().SelectDeviceDialog());
    // DeviceItem is read directly, because DeviceCount or a property write would connect device 0
    // first.
    EXPECT_EQ(engine().DeviceItem, nullptr);
    EXPECT_TRUE(engine().SetItemProperty(kWiaIpsXres, 300));
    EXPECT_EQ(engine().ConnectedIndex, 0);

    // Ids match exactly, letter case included.
    layer.selectDialogChoice = "DEV1";
    EXPECT_FALSE(engine().SelectDeviceDialog());
    EXPECT_EQ(engine().DeviceItem, nullptr);
}

// The chosen id is looked up in the list read earlier, which is not refreshed while it holds
// anything. "dev1" is therefore not found, and the connection to device 0 is dropped as after a
// cancelled dialog. The last count still gives 1.
TEST_F(WiaEngineTest, ADevicePluggedInLateIsNotSeenWhileTheListHoldsDevices) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    EXPECT_EQ(engine().DeviceCount(), 1);
    layer.devices.push_back(test::Scanner("dev1", "Scanner B"));
    layer.selectDialogChoice = "dev1";
    EXPECT_FALSE(engine().SelectDeviceDialog());
    EXPECT_EQ(engine().DeviceItem, nullptr);
    EXPECT_EQ(engine().DeviceCount(), 1);
}

// An empty list is not kept as an answer: the next count enumerates again, finds the device and
// connects it.
TEST_F(WiaEngineTest, ADevicePluggedInWhileTheListIsEmptyIsFoundAtTheNextLookUp) {
    EXPECT_EQ(engine().DeviceCount(), 0);
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    EXPECT_EQ(engine().DeviceCount(), 1);
    EXPECT_NE(engine().DeviceItem, nullptr);
}

TEST_F(WiaEngineTest, AcquisitionDialogReplacesTheTreeWithTheChosenItems) {
    test::ScriptedDevice device = test::Scanner("dev0", "Scanner A");
    device.root->children.push_back(Item("Feeder", kWiaItemTypeImage));
    device.dialogChoice = std::vector<std::string>{"Feeder"};
    layer.devices = {device};
    ASSERT_TRUE(engine().AcquireDialog(true));
    EXPECT_TRUE(called("device dialog Root flags=4 intent=0"));
    // The root stays and only its children are replaced, so the first image item is now Feeder and
    // no longer the scanner's own first item.
    ASSERT_EQ(engine().DeviceItem->SubItems.size(), 1u);
    EXPECT_TRUE(engine().SetItemProperty(kWiaIpsXres, 300));
    EXPECT_EQ(layer.writes.back().item, "Feeder");

    // The script is changed in the layer's copy of the device, not in the local `device`. No
    // choice means the dialog was cancelled.
    layer.devices[0].dialogChoice.reset();
    EXPECT_FALSE(engine().AcquireDialog(false));
    EXPECT_TRUE(called("device dialog Root flags=0 intent=0"));
    EXPECT_TRUE(engine().DeviceItem->SubItems.empty());
    // The root is still connected, so device 0 is not connected afresh and the items do not come
    // back, unlike after a cancelled selection dialog.
    EXPECT_FALSE(engine().SetItemProperty(kWiaIpsXres, 300)); // no image item left
}

TEST_F(WiaEngineTest, TheTakePictureCommandGoesToEveryDeviceButACamera) {
    layer.devices = {test::Scanner("dev0", "Scanner A"), test::Camera("dev1", "Camera B")};
    // One scripted transfer for each of the two Transfer calls below; both just terminate, without
    // giving pages.
    layer.transfers = {test::ScriptedTransfer{}.termination(),
                       test::ScriptedTransfer{}.termination()};
    ASSERT_TRUE(engine().ConnectDevice(0));
    EXPECT_TRUE(engine().IssueTakePicture);
    bool result = false;
    engine().Transfer(nullptr, false, [&](bool ok) { result = ok; });
    // The transfer finishes through the event loop, so the result is read only once it has stopped
    // running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine().transferRunning(); }));
    EXPECT_TRUE(result);
    EXPECT_TRUE(called("command Root flags=0 take-picture"));
    EXPECT_TRUE(called("transfer Flatbed info=28,0"));

    // Forgets the scanner's calls; its take-picture command would otherwise fail the check that
    // the camera gets none.
    layer.calls.clear();
    ASSERT_TRUE(engine().ConnectDevice(1));
    EXPECT_FALSE(engine().IssueTakePicture);
    engine().Transfer(nullptr, false, [&](bool ok) { result = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine().transferRunning(); }));
    EXPECT_TRUE(result);
    EXPECT_TRUE(callsStartingWith("command").empty());
    EXPECT_TRUE(called("transfer Photo1 info=28,0"));
}

TEST_F(WiaEngineTest, AnItemMadeByTakePictureIsTransferredInsteadOfTheSource) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    layer.devices[0].root->takePictureGives = Item("Snapshot", kWiaItemTypeImage);
    layer.transfers = {test::ScriptedTransfer{}.termination()};
    // Nothing was connected before, so Transfer connects device 0 itself. The callback may be
    // empty, and the source is already chosen and recorded when the call returns: Snapshot, not
    // the scanner's Flatbed.
    engine().Transfer(nullptr, false, {});
    EXPECT_TRUE(called("transfer Snapshot info=28,0"));
}

} // namespace
} // namespace folvane
