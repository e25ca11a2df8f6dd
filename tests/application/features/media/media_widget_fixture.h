#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/features/media/media_attacher.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/shared/sheet_host.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {

// A real attacher over a real media folder and database, one open secret, and a window
// with the vault's page navigator under a sheet host, as the editor has around it.
class MediaWidgetFixture : public MediaFixture {
public:
    static constexpr const char* kNode = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

    MediaWidgetFixture() {
        ensureQtApplication();
        addNode(kNode);
        setOpen(true);
        root = new QWidget;
        navigator = new PageNavigator(root);
        host = std::make_unique<SheetHost>(navigator);
        WidgetDriver::show(*host, QSize(720, 900));
    }
    ~MediaWidgetFixture() {
        host.reset();
        WidgetDriver::pump();
    }

    void setOpen(bool open) {
        if (!open) {
            m_open.reset();
            return;
        }
        m_open = std::make_shared<OpenNode>();
        m_open->id = kNode;
        m_open->key = m_key.clone();
    }

    MediaAttacher::OpenedNode opened() {
        return [this](const std::string& id) -> std::shared_ptr<const OpenNode> {
            return id == kNode ? m_open : nullptr;
        };
    }

    // A picked file of the type (nothing left to offer for removal).
    MediaAttachment attach(const Bytes& bytes, const std::string& mime, const std::string& field = "f1") {
        source.next = CapturedMedia{bytes, mime, std::nullopt};
        auto never = []() -> QCoro::Task<bool> { co_return false; };
        auto result = runTask(attacher->import(never, field, domain::MediaKind::file, kNode));
        source.next.reset();
        return result->attachment;
    }

    // Presses the named button in the question sheet on top (its second button confirms).
    bool answer(const QString& buttonText) {
        if (!WidgetDriver::waitUntil([&] { return host->topSheet() != nullptr; })) return false;
        QAbstractButton* button = WidgetDriver::button(host->topSheet(), buttonText);
        if (!button) return false;
        button->click();
        WidgetDriver::pump(std::chrono::milliseconds(10));
        return true;
    }

    crypto::SecureBytes m_key = newKey();
    std::shared_ptr<OpenNode> m_open;
    ScriptedSource source;
    MediaStreamServer server{backend};
    std::shared_ptr<MediaAttacher> attacher = std::make_shared<MediaAttacher>(repository, server, source, opened());
    QWidget* root = nullptr;
    PageNavigator* navigator = nullptr;
    std::unique_ptr<SheetHost> host;
};

}  // namespace ostrel::test
