#include "ui/accessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace ui {
namespace {

constexpr const char* k_main_window = "brackenfold_main_window";
constexpr const char* k_busy = "brackenfold_busy";

// The main window: Qt's own interface, with the busy state while a handler works.
class WindowAccessible final : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = is_busy(*widget());
        return state;
    }
};

// A push button of the main window, as Qt describes one, whose press through the accessibility
// bus returns at once: the click is queued to the event loop, as Qt's own buttons do, so that a
// caller on the bus never waits for the handler (a file dialog, a box, long work). A press
// while a handler works does nothing, and so does a queued click that finds one working when
// it arrives: a handler never starts another, nor is one run after it.
class ButtonAccessible final : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QPushButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) {
            text = button()->text();
            text.remove(QLatin1Char('&'));
        }
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        return state;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!can_press(button())) return;
        QMetaObject::invokeMethod(
            button(),
            [button = QPointer<QAbstractButton>(button())] {
                if (button != nullptr && can_press(button)) button->click();
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction()) return {};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }
    static bool can_press(const QAbstractButton* button) {
        return button->isEnabled() && !is_busy(*button);
    }
};

bool in_main_window(const QWidget& widget) {
    const QWidget* window = widget.window();
    return window != nullptr && window->property(k_main_window).toBool();
}

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !in_main_window(*widget)) return nullptr;
    if (widget->isWindow()) return new WindowAccessible(widget);
    if (auto* button = qobject_cast<QPushButton*>(widget)) return new ButtonAccessible(button);
    return nullptr;
}

} // namespace

void make_accessible(QWidget& window) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    window.setProperty(k_main_window, true);
}

void set_busy(QWidget& window, bool busy) {
    window.setProperty(k_busy, busy);
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(&window, changed);
    QAccessible::updateAccessibility(&event);
}

bool is_busy(const QWidget& widget) {
    const QWidget* window = widget.window();
    return window != nullptr && window->property(k_busy).toBool();
}

void announce(QObject& object, const QString& message) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (!QAccessible::isActive() || message.isEmpty()) return;
    QAccessibleAnnouncementEvent event(&object, message);
    QAccessible::updateAccessibility(&event);
#else
    (void)object;
    (void)message;
#endif
}

} // namespace ui
