#pragma once
// Sizes in characters and lines, fitted to the window: a character is the width of "0" of a
// control's font and a line its line spacing, each times a factor of its direction. The factors
// are 1 where the whole layout fits the window, and otherwise the largest with which it fits.
//
// Where the window is too narrow, width is given up in a fixed order, each kind only where the
// kinds before it, at their least, still leave the layout too wide: first the labels' room
// beyond their text, then the buttons' room beyond theirs, then the long labels' width (their
// text wraps, whole, into more lines), and the text areas' and the product list's room last.
// Each kind gives up only what the kinds after it, at their full size, cannot; the kinds before
// it then take back the room that this leaves them. Where it is too low, every height shrinks
// by one factor, down to each control's floor.

#include <QSize>

#include <functional>
#include <vector>

class QFontMetrics;
class QWidget;

namespace ui {

// The kinds of control, in the order in which they give up room.
enum class Yield { label, button, wrap, area };

struct LayoutUnits {
    double chars = 1.0; // of every width in characters
    double lines = 1.0; // of every height in lines
};

// Units that give up room together: the labels', the buttons' and the areas' are one each; each
// long label wraps in units of its own, so that one label's wrap never narrows another.
using UnitsId = std::size_t;

// The units of every id.
struct KindUnits {
    std::vector<LayoutUnits> of;
    const LayoutUnits& operator[](UnitsId id) const { return of.at(id); }
};

// `chars` characters by `lines` lines of a font, in the given units.
QSize text_size(const QFontMetrics& metrics, double chars, double lines,
                const LayoutUnits& units = {});

class FittedLayout {
public:
    using Sizing = std::function<void(const KindUnits&)>;
    using Units = KindUnits;

    FittedLayout();

    // The units that the controls of a kind share, and units of its own for one control of a
    // kind, which give up room after those of the kind made before them.
    UnitsId shared(Yield kind) const;
    UnitsId own(Yield kind);

    // A control's sizing, run at once in the current units and again at each fit.
    void add(Sizing sizing);
    // The sizing of a control of one kind, in the units that its kind shares.
    void add(Yield kind, std::function<void(const LayoutUnits&)> sizing);

    // Finds the factors, each at most 1, with which `content`'s size (its layout's size hint)
    // fits `room`, applies them to every sizing and gives them back. Where even the smallest
    // sizes do not fit in one direction, the content is larger than the room there and scrolls:
    // the other direction is then fitted to the room less the `scroll_bar` that shows.
    Units fit(QWidget& content, QSize room, int scroll_bar = 0);

private:
    void apply(const Units& units);
    void fit_heights(QWidget& content, Units& best, int limit);
    QSize size_at(QWidget& content, const Units& units);

    std::vector<Sizing> sizings_;
    std::vector<std::pair<Yield, UnitsId>>
        order_; // every id, in the order in which it gives up room
    Units units_;
};

} // namespace ui
