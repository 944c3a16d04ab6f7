#include "ui/fitted_layout.h"

#include <QFontMetrics>
#include <QLatin1Char>
#include <QLayout>
#include <QWidget>

#include <cmath>

namespace ui {
namespace {

// The factors are searched down to this: a smaller one would only give every control its floor
// (its own text's size, a text area's three lines), which the floors give at this one too.
constexpr double k_smallest_factor = 0.05;
constexpr int k_search_steps = 12; // the factor to within 1/4096 of the range

int scaled(int unit, double count, double factor) {
    return static_cast<int>(std::lround(unit * count * factor));
}

} // namespace

QSize text_size(const QFontMetrics& metrics, double chars, double lines, const LayoutUnits& units) {
    return {scaled(metrics.horizontalAdvance(QLatin1Char('0')), chars, units.chars),
            scaled(metrics.lineSpacing(), lines, units.lines)};
}

void FittedLayout::add(Sizing sizing) {
    sizing(units_);
    sizings_.push_back(std::move(sizing));
}

void FittedLayout::apply(const LayoutUnits& units) {
    units_ = units;
    for (const Sizing& sizing : sizings_) sizing(units_);
}

QSize FittedLayout::size_at(QWidget& content, const LayoutUnits& units) {
    apply(units);
    // Until the window shows, a frame's layout tells its frame of a change only through a posted
    // event, and the frame's place in the layout above keeps the old size: every cached size
    // goes, so that the size below is computed afresh.
    for (QWidget* widget : content.findChildren<QWidget*>()) widget->updateGeometry();
    for (QLayout* inner : content.findChildren<QLayout*>()) inner->invalidate();
    QLayout* layout = content.layout();
    if (layout == nullptr) return content.sizeHint();
    layout->invalidate();
    layout->activate();
    return layout->sizeHint();
}

// A width depends on the character unit only and a height on the line unit only (no text
// wraps), so each factor is searched on its own, the other kept at 1.
LayoutUnits FittedLayout::fit(QWidget& content, QSize room, int scroll_bar) {
    const QSize natural = size_at(content, {});
    // The largest factor in [k_smallest_factor, 1] with which `extent_of` the layout fits.
    const auto search = [&](const auto& units_of, const auto& extent_of) {
        const auto fits = [&](double factor) {
            return extent_of(size_at(content, units_of(factor))) <= extent_of(room);
        };
        double low = k_smallest_factor;
        double high = 1.0;
        if (!fits(low)) return low;
        for (int i = 0; i < k_search_steps; ++i) {
            const double middle = (low + high) / 2;
            (fits(middle) ? low : high) = middle;
        }
        return low;
    };
    const auto with_chars = [](double factor) { return LayoutUnits{factor, 1.0}; };
    const auto with_lines = [](double factor) { return LayoutUnits{1.0, factor}; };
    const auto width_of = [](QSize size) { return size.width(); };
    const auto height_of = [](QSize size) { return size.height(); };
    LayoutUnits best;
    if (natural.width() > room.width()) best.chars = search(with_chars, width_of);
    // Where even the least widths do not fit, the window's horizontal scroll bar takes height.
    if (size_at(content, {best.chars, 1.0}).width() > room.width()) {
        room.setHeight(room.height() - scroll_bar);
    }
    if (natural.height() > room.height()) best.lines = search(with_lines, height_of);
    // Likewise the vertical one takes width: the widths once more, within what is left.
    if (size_at(content, {1.0, best.lines}).height() > room.height()) {
        room.setWidth(room.width() - scroll_bar);
        if (size_at(content, {best.chars, 1.0}).width() > room.width()) {
            best.chars = search(with_chars, width_of);
        }
    }
    size_at(content, best);
    return best;
}

} // namespace ui
