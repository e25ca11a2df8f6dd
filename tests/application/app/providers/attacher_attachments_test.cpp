/*
 * Checks an adapter that answers attachment requests from a MediaAttacher obtained through an
 * asynchronous callback. The tests store attachments through the fixture, act through the adapter,
 * and then ask the attacher itself, so an effect has to show in the store.
 */
#include "application/app/providers/attacher_attachments.h"

#include <gtest/gtest.h>

#include "tests/application/features/media/media_samples.h"
#include "tests/application/features/media/media_widget_fixture.h"

namespace ostrel {
namespace {

using test::runTask;

class AttacherAttachmentsTest : public ::testing::Test, protected test::MediaWidgetFixture {
protected:
    // The fixture is a base class and so is constructed before this member, which reaches the
    // attacher through this.
    AttacherAttachments attachments{[this]() -> QCoro::Task<std::shared_ptr<MediaAttacher>> {
        co_return std::shared_ptr<MediaAttacher>(attacher);
    }};
};

TEST_F(AttacherAttachmentsTest, AnswersFromTheStoredAttachment) {
    const Bytes picture = test::smallPng();
    const MediaAttachment stored = attach(picture, "image/png", "f1");

    const auto found = runTask(attachments.forField(kNode, "f1"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mediaId, stored.id);
    EXPECT_EQ(found->mediaType, "image/png");
    EXPECT_EQ(found->byteLength, stored.byteLength);
    EXPECT_FALSE(runTask(attachments.forField(kNode, "f2")));
    EXPECT_EQ(runTask(attachments.read(*found)), std::optional<Bytes>(picture));

    // A handle naming another attachment than the field's reads and removes nothing.
    SecretAttachments::Attachment stale = *found;
    // Only the id differs; node and field still match, so a lookup by field alone would return or
    // delete the picture.
    stale.mediaId = "0000";
    EXPECT_FALSE(runTask(attachments.read(stale)));
    runTask(attachments.remove(stale));
    EXPECT_TRUE(attacher->forField(kNode, "f1"));

    runTask(attachments.remove(*found));
    EXPECT_FALSE(attacher->forField(kNode, "f1"));
    EXPECT_FALSE(runTask(attachments.read(*found)));
}

TEST_F(AttacherAttachmentsTest, PrunesFieldsNotKept) {
    attach(test::smallPng(), "image/png", "f1");
    attach(test::a4Pdf(), "application/pdf", "f2");
    // The list names the fields to keep: f2 stays, and f1, stored but not listed, goes.
    runTask(attachments.pruneOrphans(kNode, {"f2"}));
    EXPECT_FALSE(attacher->forField(kNode, "f1"));
    EXPECT_TRUE(attacher->forField(kNode, "f2"));
}

TEST_F(AttacherAttachmentsTest, WithoutAnAttacherThereIsNothing) {
    attach(test::smallPng(), "image/png", "f1");
    AttacherAttachments none([]() -> QCoro::Task<std::shared_ptr<MediaAttacher>> { co_return std::shared_ptr<MediaAttacher>(); });
    EXPECT_FALSE(runTask(none.forField(kNode, "f1")));
    EXPECT_FALSE(runTask(none.read({"x", "image/png", 1, kNode, "f1"})));
    // An empty keep list would remove f1 if it reached the store, so f1 surviving shows that the
    // null attacher ends the call.
    runTask(none.pruneOrphans(kNode, {}));
    EXPECT_TRUE(attacher->forField(kNode, "f1"));
}

}  // namespace
}  // namespace ostrel
