// What switching between the light and the dark theme costs the event loop in a window
// of 1,000 widgets (labels in several text roles, filled and text buttons, fields, cards),
// as CPU time of the loop's thread per switch:
// - the floor: applying the theme's palette and stylesheet once and painting the window
//   once, which any switch has to do;
// - the switch as the program runs it: the 200 ms cross-fade of the window's old and new
//   pictures;
// - for reference, restyling the whole window on every frame of the change with the
//   interpolated palette, as the change was once animated.
#include "application/shared/card_button.h"
#include "application/shared/theme_crossfade.h"
#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"
#include "bench/bench_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

namespace {

using namespace ostrel;

constexpr int kWidgets = 1000;
constexpr int kColumns = 20;
const QSize kWindow(1280, 720);

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class Card final : public CardButton {
public:
    using CardButton::CardButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintCard(painter, colors().surface, colors().border, 1);
    }
};

// A window of kWidgets widgets in the roles the screens use, shown at 1280 by 720.
std::unique_ptr<QScrollArea> crowdedWindow() {
    auto window = std::make_unique<QScrollArea>();
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    for (int i = 0; i < kWidgets; ++i) {
        QWidget* widget = nullptr;
        switch (i % 5) {
        case 0: {
            auto* label = new QLabel(QStringLiteral("Label %1").arg(i));
            OstrelTypography::apply(label, OstrelTheme::current().text.bodyMedium.withTone(
                                               i % 3 == 0 ? Tone::Muted : (i % 3 == 1 ? Tone::Text : Tone::Danger)));
            widget = label;
            break;
        }
        case 1: {
            auto* button = new QPushButton(QStringLiteral("Go %1").arg(i));
            setRole(button, i % 2 ? WidgetRole::FilledButton : WidgetRole::TextButton);
            widget = button;
            break;
        }
        case 2: widget = new QLineEdit(QStringLiteral("text %1").arg(i)); break;
        case 3: widget = new Card(QStringLiteral("Card %1").arg(i)); break;
        default: {
            auto* label = new QLabel(QStringLiteral("Note %1").arg(i));
            OstrelTypography::apply(label, OstrelTheme::current().text.bodySmall);
            widget = label;
            break;
        }
        }
        grid->addWidget(widget, i / kColumns, i % kColumns);
    }
    window->setWidget(page);
    window->setWidgetResizable(true);
    window->resize(kWindow);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

OstrelTheme themeFor(bool dark) { return OstrelTheme::forAccent(QString(), dark); }

void BM_ThemeSwitchFloor_ApplyOnceAndPaint(benchmark::State& state) {
    auto window = crowdedWindow();
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        const double before = threadCpuSeconds();
        OstrelTheme::apply(themeFor(dark));
        window->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(threadCpuSeconds() - before);
    }
    OstrelTheme::apply(themeFor(false));
}
BENCHMARK(BM_ThemeSwitchFloor_ApplyOnceAndPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThemeSwitch_Crossfade(benchmark::State& state) {
    auto window = crowdedWindow();
    bool dark = false;
    int frames = 0;
    for (auto _ : state) {
        dark = !dark;
        const double before = threadCpuSeconds();
        QPointer<ThemeCrossfade> fade = ThemeCrossfade::start(window.get(), themeFor(dark), Motion::kThemeChangeMs);
        while (fade) {
            frames = std::max(frames, fade->framesPainted());
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        window->repaint();  // the window shows again as the picture goes
        state.SetIterationTime(threadCpuSeconds() - before);
    }
    state.counters["frames"] = frames;
    OstrelTheme::apply(themeFor(false));
}
BENCHMARK(BM_ThemeSwitch_Crossfade)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThemeSwitchReference_RestyleEveryFrame(benchmark::State& state) {
    auto window = crowdedWindow();
    constexpr int kFrames = 12;  // 200 ms at 60 frames a second
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        const OstrelColors from = themeFor(!dark).colors;
        const OstrelColors to = themeFor(dark).colors;
        const double before = threadCpuSeconds();
        for (int frame = 1; frame <= kFrames; ++frame) {
            const OstrelColors step = from.lerp(to, double(frame) / kFrames);
            OstrelTheme::apply(dark ? OstrelTheme::darkWith(step) : OstrelTheme::lightWith(step));
            window->repaint();
        }
        state.SetIterationTime(threadCpuSeconds() - before);
    }
    state.counters["frames"] = kFrames;
    OstrelTheme::apply(themeFor(false));
}
BENCHMARK(BM_ThemeSwitchReference_RestyleEveryFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    OstrelTheme::apply(OstrelTheme::forAccent(QString(), false));
    return bench::runBenchmarks(argc, argv);
}
