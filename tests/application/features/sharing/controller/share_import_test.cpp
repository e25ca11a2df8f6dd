/*
 * Checks what is written to the vault when a received payload is accepted. A payload is first
 * offered, which places it in the sharing state for review, and is then accepted with a
 * destination, a selection and perhaps a new folder name. The import merges folders of the same
 * name, skips secrets that are already there, stores carried files under the new secret and notes
 * the result in the history. It ends in the done or the failed stage. Between imports the tests
 * reload the tree, so that the next one works with what the last one wrote.
 */
#include <gtest/gtest.h>

#include "application/data/media/media_not_included.h"
#include "crypto/common/base64.h"
#include "crypto/primitives/chunked_cipher.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/sharing/controller/sharing_fixture.h"

namespace ostrel::test {
namespace {

// Goes through the domain's own field type, so the JSON has the shape that the application itself
// produces.
link::Json fieldJson(const std::string& id, const std::string& kind, const std::string& value,
                     std::optional<std::string> label = std::nullopt, std::optional<std::string> media = std::nullopt) {
    return domain::SecretField(id, domain::KeyTypes::byId(kind), value, std::move(label), std::move(media)).toJson();
}

link::ShareNode secretNode(std::string name, std::vector<link::Json> fields = {},
                           std::optional<std::string> description = std::nullopt) {
    return link::ShareNode{std::move(name), link::ShareNode::kSecret, "", std::move(description), std::move(fields), {}};
}

link::ShareNode folderNode(std::string name, std::vector<link::ShareNode> children, std::string icon = "") {
    return link::ShareNode{std::move(name), link::ShareNode::kFolder, std::move(icon), std::nullopt, {},
                           std::move(children)};
}

// The sender name set here is the one expected later in the history notes.
link::SharePayload payloadOf(std::vector<link::ShareNode> nodes) {
    link::SharePayload payload;
    payload.scope = link::ShareScope::folder;
    payload.nodes = std::move(nodes);
    payload.senderName = "Laptop";
    return payload;
}

class ShareImportTest : public SharingTest {
protected:
    // The existing Mail, with user name "ann" and description "inbox", is what the duplicate tests
    // compare incoming secrets with.
    void SetUp() override {
        openVault();
        root = home();
        work = folderIn(root, "Work");
        secretIn(work, "Mail", {field("f1", "username", "ann")}, "inbox");
        reloadTree();
    }
    // Opens every node at once, so the import meets a tree whose contents are already readable.
    void reloadTree() {
        tree = loadedTree();
        runTask(tree->openAll());
        sharingServices->tree = tree.get();
    }
    // A reference into the sharing state, not into the payload a test built. Selections are sets
    // of node addresses, so just the addresses of the offered nodes count.
    const link::ShareNode& offered(std::size_t index) const { return sharing->state().incoming->nodes.at(index); }
    // The offer has to come first, because allOfferedNodes reads the selection from the state it
    // fills. "inbox" is the icon for a new folder and matters when newFolder is given.
    void offerAndTake(link::SharePayload payload, std::string destination, std::vector<link::ShareAttachment> media = {},
                      std::optional<std::string> newFolder = std::nullopt) {
        sharing->review().offerReceivedPayload(std::move(payload), std::move(media));
        runTask(sharing->review().acceptIncoming(std::move(destination), allOfferedNodes(sharing->state()), "inbox", std::move(newFolder)));
    }
    std::vector<std::string> childrenOf(const OpenNode& folder) { return storedChildren(*services->current, folder.id); }
    // Opens the folder again from storage by its id, so nodes that were just imported are found
    // without reloading the tree. The type tells a folder from a secret of the same name.
    OpenNode child(const OpenNode& folder, const std::string& name, crypto::NodeType type) {
        return *repo->treeWriter().liveChildByName(
            name, *repo->reads().openChild({folder.id, "", crypto::NodeType::folder}, *services->current),
            *services->current, type);
    }

    OpenNode root, work;
};

TEST_F(ShareImportTest, ImportingTheSamePayloadTwiceCreatesNothingTheSecondTime) {
    // Work and Mail exist already. The incoming Mail has field id "x" where the stored one has
    // "f1", but kind, value and description agree, so it counts as the same secret and Wiki alone
    // is added to Work.
    const auto payload = payloadOf({folderNode("Work", {secretNode("Mail", {fieldJson("x", "username", "ann")}, "inbox"),
                                                        secretNode("Wiki", {fieldJson("y", "password", "pw")})}),
                                    secretNode("Bank", {fieldJson("z", "password", "1234")})});
    offerAndTake(payload, root.id);
    EXPECT_EQ(sharing->state().stage, SharingStage::done);
    const auto once = childrenOf(root);
    const auto workOnce = childrenOf(work);
    EXPECT_EQ(workOnce, (std::vector<std::string>{"Mail", "Wiki"}));

    reloadTree();
    offerAndTake(payload, root.id);
    EXPECT_EQ(sharing->state().stage, SharingStage::done);
    EXPECT_EQ(childrenOf(root), once);
    EXPECT_EQ(childrenOf(work), workOnce);
    // The second import is noted too, although it created nothing. "2 items" counts the top-level
    // nodes Work and Bank, not the secrets inside Work.
    ASSERT_EQ(sharingServices->history.size(), 2u);
    EXPECT_EQ(sharingServices->history.back(), (HistoryNote{HistoryKind::received, "Laptop", "2 items"}));
}

TEST_F(ShareImportTest, AFolderNamedLikeTheDestinationMergesIntoIt) {
    // The destination is Work itself, so Wiki lands beside Mail and no second Work appears inside
    // the first.
    offerAndTake(payloadOf({folderNode("Work", {secretNode("Wiki")})}), work.id);
    EXPECT_EQ(childrenOf(work), (std::vector<std::string>{"Mail", "Wiki"}));

    // A new folder of the incoming folder's name takes its children straight in; a name
    // of blanks makes no folder.
    reloadTree();
    // The blanks around the new name are trimmed before it is compared with the incoming folder,
    // so Visa ends up in Travel and not in a Travel within Travel.
    offerAndTake(payloadOf({folderNode("Travel", {secretNode("Visa")})}), root.id, {}, "  Travel ");
    const OpenNode travel = child(root, "Travel", crypto::NodeType::folder);
    EXPECT_EQ(childrenOf(travel), std::vector<std::string>{"Visa"});
    // The icon is read from the entry in the parent's child list. The new folder was added last,
    // hence back().
    EXPECT_EQ(repo->reads()
                  .openChild({root.id, "", crypto::NodeType::folder}, *services->current)
                  ->payload->children.back()
                  .icon,
              "inbox");

    reloadTree();
    const auto before = childrenOf(root);
    offerAndTake(payloadOf({secretNode("Loose")}), root.id, {}, "   ");
    auto expected = before;
    expected.push_back("Loose");
    EXPECT_EQ(childrenOf(root), expected);
}

TEST_F(ShareImportTest, ADifferentDescriptionImportsAndADifferentLabelDoesNot) {
    // The first Mail differs from the stored one in a field label alone and is skipped. The second
    // has another description and is added, so two secrets named Mail then stand side by side.
    offerAndTake(payloadOf({secretNode("Mail", {fieldJson("q", "username", "ann", "Login")}, "inbox"),
                            secretNode("Mail", {fieldJson("r", "username", "ann")}, "other inbox")}),
                 work.id);
    EXPECT_EQ(childrenOf(work), (std::vector<std::string>{"Mail", "Mail"}));
}

TEST_F(ShareImportTest, OnlyTheSelectionIsImported) {
    sharing->review().offerReceivedPayload(payloadOf({folderNode("Kept", {secretNode("A"), secretNode("B")}),
                                             folderNode("Dropped", {secretNode("C")}), folderNode("Bare", {}),
                                             secretNode("D"), secretNode("E")}));
    // B is chosen without its folder, so Kept is created to hold it while A stays out. Bare is
    // chosen for itself and arrives empty. Dropped and E are not in the set.
    const std::set<const link::ShareNode*> chosen = {&offered(0).children.at(1), &offered(2), &offered(3)};
    runTask(sharing->review().acceptIncoming(root.id, chosen, ""));
    const auto stored = childrenOf(root);
    // Compares the last three entries, since the root already had children before the import.
    EXPECT_EQ(std::vector<std::string>(stored.end() - 3, stored.end()), (std::vector<std::string>{"Kept", "Bare", "D"}));
    EXPECT_EQ(childrenOf(child(root, "Kept", crypto::NodeType::folder)), std::vector<std::string>{"B"});
    EXPECT_EQ(sharingServices->history.back().detail, "3 items");
}

TEST_F(ShareImportTest, CarriedAttachmentsArriveUnderTheNewSecretAndDecrypt) {
    const std::string sourceId = "cccccccccccccccccccccccccccccccc";
    const crypto::SecureBytes carriedKey(backend.randomBytes(32));
    const Bytes picture(5000, 0x5a);
    // The file is encrypted under its source id with a key of its own, and that key travels in the
    // metadata as "k".
    link::ShareAttachment carried{sourceId, link::Json::object(),
                                  crypto::ChunkedCipher::encrypt(backend, sourceId, carriedKey, picture)};
    carried.meta["k"] = crypto::toBase64(carriedKey.bytes());
    carried.meta["mime"] = "image/png";
    link::ShareAttachment stale = carried;
    stale.bytes = Bytes(10, 0);  // an earlier one of the same id: the later one counts

    // The unusable attachment comes first in the list. If it were taken instead of the later one,
    // its ten zero bytes could not yield the picture.
    offerAndTake(payloadOf({secretNode("Scan", {fieldJson("p", "attachment", "scan.png", std::nullopt, sourceId)})}),
                 root.id, {stale, carried});
    ASSERT_EQ(sharing->state().stage, SharingStage::done);
    const OpenNode scan = child(root, "Scan", crypto::NodeType::secret);
    const std::vector<MediaAttachment> stored = media.forNode(scan.id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().mime, "image/png");
    // The field must be pointed at the id given on arrival, because the sender's id is not kept.
    EXPECT_EQ(scan.fields().front().mediaId(), stored.front().id);
    EXPECT_NE(stored.front().id, sourceId);
    // Reading with the new secret's key shows that the file no longer depends on the key it
    // travelled with.
    EXPECT_EQ(runTask(media.read(stored.front(), scan.key)), picture);
}

TEST_F(ShareImportTest, AFieldWhoseFileDidNotComeReadsAsNotIncluded) {
    // From a nearby device nothing carries files; a share file may lack one. Either way the
    // sender's media id names nothing here, and nothing will ever bring it.
    const std::string sourceId = "dddddddddddddddddddddddddddddddd";
    for (const bool fromFile : {false, true}) {
        std::vector<link::ShareAttachment> carried;
        // Carries a file whose id matches no field, so the share has an attachment but not the one
        // the image field names.
        if (fromFile) carried.push_back({"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", link::Json::object(), Bytes(10, 0)});
        // A different name per round, so that the lookup below finds this round's secret.
        const std::string name = fromFile ? "From a file" : "From nearby";
        offerAndTake(payloadOf({secretNode(name, {fieldJson("p", "image", "", std::nullopt, sourceId),
                                                  fieldJson("q", "password", "pw")})}),
                     root.id, carried);
        ASSERT_EQ(sharing->state().stage, SharingStage::done) << name;
        const OpenNode arrived = child(root, name, crypto::NodeType::secret);
        EXPECT_EQ(arrived.fields().at(0).mediaId(), std::optional<std::string>(kMediaNotIncluded)) << name;
        // A field that had no media id gets no marker.
        EXPECT_EQ(arrived.fields().at(1).mediaId(), std::nullopt) << name;
        reloadTree();
    }
}

TEST_F(ShareImportTest, AFailedImportEndsTheSessionAndSaysSo) {
    // A hundred equal bytes are no valid ciphertext for the key given below, so the import fails
    // when it reaches this file. First stands before Scan in the payload and is already written by
    // then.
    link::ShareAttachment broken{"dddddddddddddddddddddddddddddddd", link::Json::object(), Bytes(100, 1)};
    broken.meta["k"] = crypto::toBase64(Bytes(32, 2));
    offerAndTake(payloadOf({secretNode("First"), secretNode("Scan", {fieldJson("p", "attachment", "x", std::nullopt,
                                                                               broken.id)})}),
                 root.id, {broken});
    EXPECT_EQ(sharing->state().stage, SharingStage::failed);
    EXPECT_EQ(sharing->state().error, SharingTexts::kCouldNotSave);
    // The offer is cleared on failure, so a retry needs a new one, as the next test makes after
    // its first refusal.
    EXPECT_FALSE(sharing->state().incoming);
    // What was written before the failure stays.
    EXPECT_NO_THROW(child(root, "First", crypto::NodeType::secret));
}

TEST_F(ShareImportTest, AnImportOfNothingEndsTheReviewWithTheReason) {
    sharing->review().offerReceivedPayload(payloadOf({secretNode("A")}));
    // An empty selection is refused with its own text, although the destination is valid.
    runTask(sharing->review().acceptIncoming(root.id, {}, ""));
    EXPECT_EQ(sharing->state().stage, SharingStage::failed);
    EXPECT_EQ(sharing->state().error, SharingTexts::kNothingSelected);

    sharing->review().offerReceivedPayload(payloadOf({secretNode("A")}));
    // Here the selection is fine and the destination id is unknown, which gives a different
    // reason. Neither refusal leaves a history note.
    runTask(sharing->review().acceptIncoming("not-a-folder", allOfferedNodes(sharing->state()), ""));
    EXPECT_EQ(sharing->state().error, SharingTexts::kDestinationGone);
    EXPECT_TRUE(sharingServices->history.empty());
}

}  // namespace
}  // namespace ostrel::test
