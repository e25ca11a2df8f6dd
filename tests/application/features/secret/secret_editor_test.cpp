/*
 * Drives the secret editor page through its widgets and compares the outcome on the page, in the
 * vault's store and in the fake attachment store. A test opens an editor through the fixture,
 * fills it with addField and setValue, and ends with save, which waits until the page has closed
 * or stopped saving. A closed page shows as navigator depth 0, a refused or failed save as the
 * same page with a snack. Stored nodes are read back with storedPayload, so those checks do not
 * rest on the tree's own copy.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "application/features/secret/view/field_composer.h"
#include "application/features/vault/controller/tree_edit_types.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"
#include "domain/keys/key_types.h"
#include "tests/application/features/secret/secret_screen_fixture.h"
#include "tests/support/qt/screenshot.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;
using domain::KeyTypes;
using namespace std::chrono_literals;

// A failed ASSERT in these helpers returns from the helper alone, so the test body runs on after
// it. Ids such as "f0" and "f1" follow the order in which addField is called on a new secret.
class SecretEditorTest : public SecretScreenTest {
protected:
    // Opens the composer and picks a suggestion (or types a custom name).
    void addField(SecretEditor* editor, const QString& name, bool custom = false) {
        if (!editor->composer()) click(editor, "Add field");
        ASSERT_NE(editor->composer(), nullptr);
        // The suggestions follow what is typed.
        editor->composer()->nameField()->setText(name);
        // The button is looked up by name next, so the suggestions must have caught up with the
        // text first.
        WidgetDriver::pump(10ms);
        click(editor->composer(), custom ? QStringLiteral("Save this name") : name);
        WidgetDriver::pump(10ms);
    }
    // A row edits its value either in a line edit named "Value" or, failing that, in a multi-line
    // field. The Save pressed at the end belongs to the row; the page's own button is pressed by
    // save.
    void setValue(SecretEditor* editor, const std::string& fieldId, const QString& value) {
        FieldRow* row = editor->rowOf(fieldId);
        ASSERT_NE(row, nullptr) << fieldId;
        if (QLineEdit* edit = lineEdit(row, "Value")) {
            edit->setText(value);
        } else {
            auto* text = row->findChild<QPlainTextEdit*>();
            ASSERT_NE(text, nullptr);
            text->setPlainText(value);
        }
        click(row, "Save");
    }
    void save(SecretEditor* editor) {
        // A successful save closes the page and may delete the editor, so the wait needs a pointer
        // that turns null with it.
        QPointer<SecretEditor> guard(editor);
        editor->saveButton()->click();
        // The null check has to come first, since the last condition calls into the editor. The
        // wait ends when the page is gone, is no longer on top, or is still there with saving
        // over, which covers refused and failed saves.
        WidgetDriver::waitUntil([&] { return !guard || navigator->top() != editor || !editor->saving(); });
        WidgetDriver::pump(10ms);
    }
    // Returns the ids in the order the stored secret holds its fields, so comparing with a list
    // checks order as well as content.
    std::vector<std::string> fieldIds(const std::string& id) {
        std::vector<std::string> ids;
        OpenNode node{id, storedPayload(id), {}};
        for (const domain::SecretField& field : node.fields()) ids.push_back(field.id());
        return ids;
    }
};

// The description shows two lines, inside the padding the program's theme gives text
// fields, and keeps the line the user started with Enter.
TEST_F(SecretEditorTest, TheDescriptionShowsTwoLinesAndKeepsItsLineBreaks) {
    OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
    SecretEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    QPlainTextEdit* description = editor->descriptionField();
    const int twoLines = 2 * QFontMetrics(description->font()).lineSpacing();
    // Room for two lines but not a third: with a line spacing of 16, the height must lie from 32
    // to 47.
    EXPECT_GE(description->viewport()->height(), twoLines);
    EXPECT_LT(description->viewport()->height(), twoLines + QFontMetrics(description->font()).lineSpacing());
    QTest::keyClicks(description, QStringLiteral("first line"));
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("second line"));
    EXPECT_TRUE(description->toPlainText().startsWith(QStringLiteral("First line\n")));
    editor->titleField()->setText("Note");
    save(editor);
    ASSERT_EQ(navigator->depth(), 0);
    ASSERT_EQ(homeChildren(), std::vector<std::string>{"Note"});
}

TEST_F(SecretEditorTest, ANewSecretIsSavedWithItsTitleTrimmedAndItsValuesUntouched) {
    SecretEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>("editorHeading")->text(), SecretEditor::kNewTitle);

    // A title of blanks only is refused.
    editor->titleField()->setText("   ");
    save(editor);
    EXPECT_EQ(snack(), SecretEditor::kNeedTitle);
    EXPECT_EQ(navigator->top(), editor);
    EXPECT_FALSE(editor->saving());

    editor->titleField()->setText("  Bank  ");
    editor->descriptionField()->setPlainText(" Savings ");
    addField(editor, "Password");
    setValue(editor, "f0", "  pw with blanks  ");
    addField(editor, "Recovery code", true);
    setValue(editor, "f1", "a b c");
    save(editor);
    ASSERT_EQ(navigator->depth(), 0);

    ASSERT_EQ(homeChildren(), std::vector<std::string>{"Bank"});
    const std::string id = storedPayload(home.id).children.front().id;
    OpenNode stored{id, storedPayload(id), {}};
    EXPECT_EQ(stored.payload->name, "Bank");
    EXPECT_EQ(stored.payload->description, "Savings");
    const std::vector<domain::SecretField> fields = stored.fields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].id(), "f0");
    EXPECT_EQ(fields[0].keyType().id, "password");
    EXPECT_EQ(fields[0].value(), "  pw with blanks  ");
    // A name typed by hand gets the type "other" and lives on in the label, whereas the suggestion
    // "Password" above brought its own type.
    EXPECT_EQ(fields[1].keyType().id, "other");
    EXPECT_EQ(fields[1].label(), "Recovery Code");  // the composer capitalises words
}

TEST_F(SecretEditorTest, AFailedCreationKeepsThePageAndClearsSaving) {
    SecretEditor* editor = openEditor();
    editor->titleField()->setText("Bank");
    // Set after the editor is open, so that the failure falls on the request made by save.
    services->failingRequests = 1;
    save(editor);
    EXPECT_EQ(navigator->top(), editor);
    EXPECT_FALSE(editor->saving());
    EXPECT_EQ(editor->saveButton()->text(), "Save");
    EXPECT_EQ(snack(), TreeTexts::kCreateFailed);
    EXPECT_TRUE(homeChildren().empty());
}

TEST_F(SecretEditorTest, AFailedUpdateClearsSavingAndSaysWhy) {
    const OpenNode item = add("Bank", NodeType::secret, home);
    // The node was added to the store alone; the reload brings it into the tree, so the editor has
    // its title as soon as it opens.
    runTask(tree->reload());
    SecretEditor* editor = openEditor(item.id);
    ASSERT_EQ(editor->titleField()->text(), "Bank");
    editor->titleField()->setText("Bank 2");
    services->failingRequests = 1;
    save(editor);
    EXPECT_EQ(navigator->top(), editor);
    EXPECT_FALSE(editor->saving());
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    EXPECT_EQ(snack(), SecretEditor::kSaveFailed);
    EXPECT_EQ(editor->titleField()->text(), "Bank 2");

    save(editor);  // the user can simply try again
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_EQ(storedPayload(item.id).name, "Bank 2");
}

// Attachments are looked up by secret id and field id together, so an id given out twice in one
// secret could tie a new field to an older one's file.
TEST_F(SecretEditorTest, FieldIdsDoNotRepeatAfterDeletingAndReopening) {
    SecretEditor* editor = openEditor();
    editor->titleField()->setText("Ids");
    addField(editor, "Password");
    setValue(editor, "f0", "a");
    addField(editor, "PIN");
    setValue(editor, "f1", "b");
    addField(editor, "Username");
    setValue(editor, "f2", "c");
    save(editor);
    const std::string id = storedPayload(home.id).children.front().id;
    EXPECT_EQ(fieldIds(id), (std::vector<std::string>{"f0", "f1", "f2"}));

    editor = openEditor(id);
    click(editor->rowOf("f1"), "Remove field");
    save(editor);
    EXPECT_EQ(fieldIds(id), (std::vector<std::string>{"f0", "f2"}));

    editor = openEditor(id);
    // With f0 and f2 left, numbering by count would give f2 again and filling the gap would give
    // f1; the new field has to become f3.
    addField(editor, "Email address");
    setValue(editor, "f3", "x@example.com");
    save(editor);
    EXPECT_EQ(fieldIds(id), (std::vector<std::string>{"f0", "f2", "f3"}));
}

TEST_F(SecretEditorTest, RenamingAFieldFollowsTheRulesAndRefusesTakenNames) {
    SecretEditor* editor = openEditor();
    editor->titleField()->setText("Names");
    addField(editor, "Password");
    addField(editor, "Phone number");
    FieldRow* password = editor->rowOf("f0");
    EXPECT_NE(button(password, "Generate"), nullptr);

    click(password, "Rename field");
    auto* composer = password->findChild<FieldComposer*>();
    ASSERT_NE(composer, nullptr);
    // Its own name is not taken for it; another field's name is, in any case and blanks.
    composer->nameField()->setText("Password");
    EXPECT_TRUE(button(composer, "Save this name")->isEnabled());
    composer->nameField()->setText("  phone NUMBER ");
    EXPECT_FALSE(button(composer, "Save this name")->isEnabled());
    composer->nameField()->setText("Vault key");
    click(composer, "Save this name");
    WidgetDriver::pump(10ms);

    const EditableField& renamed = editor->fields().fields()[0];
    EXPECT_EQ(renamed.shownName(), "Vault Key");
    EXPECT_EQ(renamed.keyType->id, "other");  // a password named by hand has no generator
    EXPECT_EQ(button(editor->rowOf("f0"), "Generate"), nullptr);

    click(editor->rowOf("f1"), "Rename field");
    composer = editor->rowOf("f1")->findChild<FieldComposer*>();
    composer->nameField()->setText("Landline");
    click(composer, "Save this name");
    WidgetDriver::pump(10ms);
    // A rename by hand does not always end in "other": the phone field becomes "number" where the
    // password field above lost its type.
    EXPECT_EQ(editor->fields().fields()[1].keyType->id, "number");
}

// An attachment belongs to a stored node, so turning a field into a media field makes the editor
// create the secret at once. The later save must then update that node instead of adding a second
// one.
TEST_F(SecretEditorTest, ChoosingAMediaTypeSavesTheSecretOnceAndSaveUpdatesIt) {
    SecretEditor* editor = openEditor();
    addField(editor, "Email address");
    // Without a title the secret cannot be stored, so the field keeps its type.
    click(editor->rowOf("f0"), "Image");
    WidgetDriver::waitUntil([&] { return !snack().isEmpty(); });
    EXPECT_EQ(snack(), SecretEditor::kNeedTitleFirst);
    EXPECT_EQ(editor->fields().fields()[0].keyType->id, "email");

    editor->titleField()->setText("Passport Scan");
    click(editor->rowOf("f0"), "Image");
    WidgetDriver::waitUntil([&] { return editor->secretId().has_value(); });
    ASSERT_TRUE(editor->secretId().has_value());
    EXPECT_EQ(editor->fields().fields()[0].keyType->id, "image");
    EXPECT_EQ(editor->findChild<QLabel*>("editorHeading")->text(), SecretEditor::kEditTitle);
    EXPECT_EQ(homeChildren(), std::vector<std::string>{"Passport Scan"});

    editor->titleField()->setText("Passport");
    save(editor);
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_EQ(homeChildren(), std::vector<std::string>{"Passport"});
    ASSERT_FALSE(attachments->pruned.empty());
    // Saving hands over the ids of the fields that remain, so that attachments of removed fields
    // can be cleared; here f0 is the one field.
    EXPECT_EQ(attachments->pruned.back().second, std::set<std::string>{"f0"});
}

TEST_F(SecretEditorTest, DiscardingAnAttachmentAsksAndRemovesItOnlyAtSave) {
    const OpenNode item = add("Scan", NodeType::secret, home);
    // Gives the stored field the media id "m1" directly, without importing a file. The same id is
    // put in the fake store below, as removal is judged by it.
    repo->treeWriter().updateNode(
        {domain::SecretField("f0", KeyTypes::byId("image"), "", std::nullopt, std::string("m1"))},
        *storedAs(*services->current, item.id), {});
    runTask(tree->reload());
    attachments->attached[{item.id, "f0"}] = {"m1", "image/png", 10};

    SecretEditor* editor = openEditor(item.id);
    click(editor->rowOf("f0"), "Text");
    answerQuestion(false);
    EXPECT_EQ(editor->fields().fields()[0].keyType->id, "image");
    EXPECT_TRUE(attachments->removed.empty());

    click(editor->rowOf("f0"), "Text");
    answerQuestion(true);
    WidgetDriver::waitUntil([&] { return editor->fields().fields()[0].keyType->id == "other"; });
    EXPECT_EQ(editor->fields().fields()[0].keyType->id, "other");
    // Leaving now would keep the stored image field; its attachment stays with it.
    EXPECT_TRUE(attachments->removed.empty());

    save(editor);
    // The fake logs an id here from remove and from pruneOrphans alike, so a list of exactly one
    // also proves that m1 was not dropped twice.
    EXPECT_EQ(attachments->removed, std::vector<std::string>{"m1"});
    OpenNode stored{item.id, storedPayload(item.id), {}};
    EXPECT_EQ(stored.fields()[0].keyType().id, "other");
    EXPECT_FALSE(stored.fields()[0].mediaId().has_value());
}

TEST_F(SecretEditorTest, LeavingWithoutSavingKeepsTheAttachmentOfADiscardedField) {
    const OpenNode item = add("Scan", NodeType::secret, home);
    repo->treeWriter().updateNode(
        {domain::SecretField("f0", KeyTypes::byId("image"), "", std::nullopt, std::string("m1"))},
        *storedAs(*services->current, item.id), {});
    runTask(tree->reload());
    attachments->attached[{item.id, "f0"}] = {"m1", "image/png", 10};
    SecretEditor* editor = openEditor(item.id);
    // Changing from one media type to another discards the attachment too, so it asks the same
    // question.
    click(editor->rowOf("f0"), "Video");
    answerQuestion(true);
    WidgetDriver::waitUntil([&] { return editor->fields().fields()[0].keyType->id == "video"; });
    click(editor, "Close");
    WidgetDriver::pump(10ms);
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_TRUE(attachments->removed.empty());
    EXPECT_EQ(OpenNode({item.id, storedPayload(item.id), {}}).fields()[0].mediaId(), "m1");
}

TEST_F(SecretEditorTest, AnEditorOnANodeThatIsNotOpenOpensItFirst) {
    // Made behind the tree's back (as a sync would): the tree has not decrypted it.
    const OpenNode item = add("Inside", NodeType::secret, home);
    repo->treeWriter().updateNode({domain::SecretField("f0", KeyTypes::byId("password"), "pw")},
                                  *storedAs(*services->current, item.id), {});
    // Guards the premise: if the tree already had the node open, the test would pass without the
    // editor opening it.
    ASSERT_EQ(tree->opened(item.id), nullptr);

    SecretEditor* editor = openEditor(item.id);
    WidgetDriver::waitUntil([&] { return editor->titleField()->text() == "Inside"; });
    EXPECT_EQ(editor->titleField()->text(), "Inside");
    ASSERT_EQ(editor->fields().fields().size(), 1u);
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->titleField()->setText("Inside Out");
    save(editor);
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_EQ(storedPayload(item.id).name, "Inside Out");
    // The title alone was edited, so the field loaded with the node must come through the save
    // unchanged.
    EXPECT_EQ(OpenNode({item.id, storedPayload(item.id), {}}).fields()[0].value(), "pw");
}

TEST_F(SecretEditorTest, AnEditorOnANodeThatCannotBeOpenedSaysSoAndCannotSave) {
    SecretEditor* editor = openEditor(std::string(32, 'a'));
    // The notice label exists before it is shown, so the wait is for its visibility and not for
    // its presence.
    WidgetDriver::waitUntil([&] { return editor->findChild<QLabel*>("editorNotice")->isVisible(); });
    EXPECT_EQ(editor->findChild<QLabel*>("editorNotice")->text(), SecretEditor::kCannotOpen);
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_FALSE(editor->titleField()->isEnabled());
    EXPECT_EQ(navigator->top(), editor);
}

TEST_F(SecretEditorTest, TheComposerDisablesTakenSuggestions) {
    SecretEditor* editor = openEditor();
    addField(editor, "URL");
    click(editor, "Add field");
    QAbstractButton* url = button(editor->composer(), "URL");
    ASSERT_NE(url, nullptr);
    EXPECT_FALSE(url->isEnabled());
    EXPECT_EQ(static_cast<ListRow*>(url)->subtitle(), "Already used");
    editor->composer()->nameField()->setText("url");
    EXPECT_FALSE(button(editor->composer(), "Save this name")->isEnabled());
    // Button names are compared whole, curly quotes included. The offer to use the typed name must
    // be absent, as "url" counts as the taken "URL".
    EXPECT_EQ(button(editor->composer(), QStringLiteral("Use \u201curl\u201d")), nullptr);
}

}  // namespace
}  // namespace ostrel::test
