#pragma once
// Sizes in characters and lines, fitted to the window: a character is the width of "0" of a
// control's font and a line its line spacing, each times a factor of its direction. The factors
// are 1 where the whole layout fits the window, and otherwise the largest with which it fits.

#include <QSize>

#include <functional>
#include <vector>

class QFontMetrics;
class QWidget;

namespace ui {

struct LayoutUnits {
    double chars = 1.0; // of every width in characters
    double lines = 1.0; // of every height in lines
};

// `chars` characters by `lines` lines of a font, in the given units.
QSize text_size(const QFontMetrics& metrics, double chars, double lines,
                const LayoutUnits& units = {});

class FittedLayout {
public:
    using Sizing = std::function<void(const LayoutUnits&)>;

    // A control's sizing, run at once in the current units and again at each fit.
    void add(Sizing sizing);

    // Finds the factors, each at most 1, with which `content`'s size (its layout's size hint)
    // fits `room`, applies them to every sizing and gives them back. Where even the smallest
    // sizes do not fit in one direction, the content is larger than the room there and scrolls:
    // the other direction is then fitted to the room less the `scroll_bar` that shows.
    LayoutUnits fit(QWidget& content, QSize room, int scroll_bar = 0);

private:
    void apply(const LayoutUnits& units);
    QSize size_at(QWidget& content, const LayoutUnits& units);

    std::vector<Sizing> sizings_;
    LayoutUnits units_;
};

} // namespace ui
