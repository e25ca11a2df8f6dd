// The media fields of the secret editor over real attachments: the program's media
// control in each field row, the program's attacher and a real vault.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>

#include "application/features/media/media_field.h"
#include "application/features/secret/view/field_composer.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/media/media_samples.h"
#include "tests/application/features/secret/secret_media_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class SecretEditorMediaTest : public SecretMediaTest {
protected:
    // Adds a field of the named type through the composer, as a user does.
    static void addField(SecretEditor* editor, const QString& type) {
        click(editor, "Add field");
        ASSERT_NE(editor->composer(), nullptr);
        editor->composer()->nameField()->setText(type);
        WidgetDriver::pump(10ms);
        click(editor->composer(), type);
        WidgetDriver::pump(10ms);
    }
    static MediaField* mediaField(SecretEditor* editor, const std::string& fieldId) {
        FieldRow* row = editor->rowOf(fieldId);
        return row ? row->findChild<MediaField*>() : nullptr;
    }
};

// A media field in a secret never saved is usable as soon as the secret has a title: the
// first attachment stores the secret behind the scenes, and Save then updates it.
TEST_F(SecretEditorMediaTest, ANewSecretsMediaFieldAttachesOnceItHasATitle) {
    SecretEditor* editor = openEditor();
    addField(editor, "Image");
    ASSERT_NE(mediaField(editor, "f0"), nullptr);
    source.next = CapturedMedia{smallPng(), "image/png", std::nullopt};

    // Without a title nothing can be stored; the user hears why.
    click(mediaField(editor, "f0"), "Select");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), SecretEditor::kNeedTitleFirst);
    EXPECT_FALSE(editor->secretId().has_value());
    EXPECT_TRUE(homeChildren().empty());
    EXPECT_EQ(mediaField(editor, "f0")->view(), MediaField::View::chooser);

    editor->titleField()->setText("Passport");
    click(mediaField(editor, "f0"), "Select");
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return editor->secretId().has_value(); }));
    const std::string id = *editor->secretId();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return attacher->forField(id, "f0").has_value(); }));
    const MediaAttachment stored = *attacher->forField(id, "f0");
    EXPECT_EQ(homeChildren(), std::vector<std::string>{"Passport"});
    MediaField* field = mediaField(editor, "f0");
    // The review's buttons show a turn after it is built, and it is built again once the
    // preview is read.
    ASSERT_TRUE(WidgetDriver::waitUntil(
        [&] { return field->view() == MediaField::View::review && button(field, "Done") != nullptr; }));
    EXPECT_EQ(field->attachment(), stored);
    EXPECT_EQ(runTask(attacher->read(stored)), smallPng());

    // Reading the file turned the loop: the review may have been built again meanwhile.
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return button(field, "Done") != nullptr; }));
    click(field, "Done");
    editor->titleField()->setText("Passport Scan");
    editor->saveButton()->click();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return navigator->depth() == 0; }));
    EXPECT_EQ(homeChildren(), std::vector<std::string>{"Passport Scan"});
    OpenNode saved{id, storedPayload(id), {}};
    ASSERT_EQ(saved.fields().size(), 1u);
    EXPECT_EQ(saved.fields()[0].mediaId(), std::optional<std::string>(stored.id));
    EXPECT_TRUE(attacher->forField(id, "f0").has_value());
}

// Image chosen on a field's chip by key saves the new secret, and the keyboard stays on
// the field: the next Enter acts there and does not close the editor on the choice.
TEST_F(SecretEditorMediaTest, ChoosingImageByKeyKeepsTheKeyboardOnTheField) {
    SecretEditor* editor = openEditor();
    editor->titleField()->setText("Passport");
    click(editor, "Add field");
    editor->composer()->nameField()->setText("Front page");
    click(editor->composer(), "Save this name");
    WidgetDriver::pump(10ms);
    FieldRow* row = editor->rowOf("f0");
    ASSERT_NE(row, nullptr);
    QAbstractButton* image = button(row, "Image");
    ASSERT_NE(image, nullptr);
    image->setFocus(Qt::TabFocusReason);
    QTest::keyClick(image, Qt::Key_Space);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return mediaField(editor, "f0") != nullptr; }));
    WidgetDriver::pump(10ms);
    ASSERT_TRUE(editor->secretId().has_value());

    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(editor->rowOf("f0")->isAncestorOf(focused))
        << "the keyboard went to " << focused->accessibleName().toStdString();
    QTest::keyClick(focused, Qt::Key_Return);
    WidgetDriver::pump(10ms);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_NE(mediaField(editor, "f0"), nullptr);
}

}  // namespace
}  // namespace ostrel::test
