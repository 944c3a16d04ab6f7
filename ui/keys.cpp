/*
 * Gives a button an event filter, owned by that button, which turns a plain Return or Enter press
 * into a click.
 */
#include "ui/keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace ui {
namespace {

class PressOnReturn final : public QObject {
public:
    explicit PressOnReturn(QPushButton& button) : QObject(&button), button_(button) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, which must not count as a held modifier.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // A held key clicks once: its automatic repeats are passed on to the button.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            modifiers != Qt::NoModifier || key->isAutoRepeat()) {
            return false;
        }
        if (button_.isEnabled()) button_.click();
        return true;
    }

private:
    QPushButton& button_;
};

} // namespace

void press_on_return(QPushButton& button) { button.installEventFilter(new PressOnReturn(button)); }

} // namespace ui
