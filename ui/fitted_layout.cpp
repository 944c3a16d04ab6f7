#include "ui/fitted_layout.h"

#include <QFontMetrics>
#include <QLatin1Char>
#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// The factors are searched down to this: a smaller one would only give every control its floor
// (its own text's size, a text area's least), which the floors give at this one too.
constexpr double k_smallest_factor = 0.05;
constexpr int k_search_steps = 12; // the factor to within 1/4096 of the range

// One direction's factor of a kind's units.
using Factor = double LayoutUnits::*;

int scaled(int unit, double count, double factor) {
    return static_cast<int>(std::lround(unit * count * factor));
}

} // namespace

QSize text_size(const QFontMetrics& metrics, double chars, double lines, const LayoutUnits& units) {
    return {scaled(metrics.horizontalAdvance(QLatin1Char('0')), chars, units.chars),
            scaled(metrics.lineSpacing(), lines, units.lines)};
}

FittedLayout::FittedLayout() {
    for (const Yield kind : {Yield::label, Yield::button, Yield::area}) own(kind);
}

UnitsId FittedLayout::shared(Yield kind) const {
    const auto found = std::find_if(order_.begin(), order_.end(),
                                    [kind](const auto& entry) { return entry.first == kind; });
    return found->second; // made by the constructor for every kind but the wraps
}

UnitsId FittedLayout::own(Yield kind) {
    const UnitsId id = units_.of.size();
    units_.of.emplace_back();
    // After the ids of its kind and of the kinds before it.
    const auto after = std::find_if(order_.begin(), order_.end(),
                                    [kind](const auto& entry) { return entry.first > kind; });
    order_.emplace(after, kind, id);
    return id;
}

void FittedLayout::add(Sizing sizing) {
    sizing(units_);
    sizings_.push_back(std::move(sizing));
}

void FittedLayout::add(Yield kind, std::function<void(const LayoutUnits&)> sizing) {
    add([id = shared(kind), sizing = std::move(sizing)](const KindUnits& units) {
        sizing(units[id]);
    });
}

void FittedLayout::apply(const Units& units) {
    units_ = units;
    for (const Sizing& sizing : sizings_) sizing(units_);
}

QSize FittedLayout::size_at(QWidget& content, const Units& units) {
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

// The heights keep the proportions of the layout: one line factor for every kind, the largest
// with which the layout is no taller than `limit` (the order of giving up room is the widths').
void FittedLayout::fit_heights(QWidget& content, Units& best, int limit) {
    const auto fits_at = [&](double factor) {
        for (LayoutUnits& units : best.of) units.lines = factor;
        return size_at(content, best).height() <= limit;
    };
    if (fits_at(1.0)) return;
    double low = k_smallest_factor;
    double high = 1.0;
    if (fits_at(low)) {
        for (int i = 0; i < k_search_steps; ++i) {
            const double middle = (low + high) / 2;
            (fits_at(middle) ? low : high) = middle;
        }
    }
    fits_at(low);
}

// The widths are fitted first and the heights then: a width depends on the character units
// only, a height on the line units and, where a label wraps, on its width.
FittedLayout::Units FittedLayout::fit(QWidget& content, QSize room, int scroll_bar) {
    Units best{std::vector<LayoutUnits>(units_.of.size())}; // every factor 1
    // In one direction: where the layout is larger than `limit` there, the kinds give up room in
    // their order, each only where the kinds after it, at their full size, leave it too large; the
    // kinds before it, which gave up all they could, then take back what it left them.
    const auto fit_direction = [&](Factor factor, const auto& extent_of, int limit) {
        const auto fits = [&] { return extent_of(size_at(content, best)) <= limit; };
        if (fits()) return;
        // The largest factor of one kind with which the layout fits, the others as they are;
        // none: false, the kind at its least. A kind taking back room (`at_least_fits`: it fits
        // at its least) tries its full size first, which most often fits.
        const auto search = [&](double& kind_factor, bool at_least_fits) {
            double low = k_smallest_factor;
            double high = 1.0;
            kind_factor = at_least_fits ? high : low;
            if (fits() == at_least_fits) return at_least_fits;
            for (int i = 0; i < k_search_steps; ++i) {
                const double middle = (low + high) / 2;
                kind_factor = middle;
                (fits() ? low : high) = middle;
            }
            kind_factor = low;
            return true;
        };
        for (std::size_t step = 0; step < order_.size(); ++step) {
            if (!search(best.of[order_[step].second].*factor, false)) continue;
            for (std::size_t before = step; before-- > 0;) {
                search(best.of[order_[before].second].*factor, true);
            }
            return;
        }
    };
    const auto width_of = [](QSize size) { return size.width(); };
    fit_direction(&LayoutUnits::chars, width_of, room.width());
    // Where even the least widths do not fit, the window's horizontal scroll bar takes height.
    if (size_at(content, best).width() > room.width()) room.setHeight(room.height() - scroll_bar);
    fit_heights(content, best, room.height());
    // Likewise the vertical one takes width: the widths once more, within what is left.
    if (size_at(content, best).height() > room.height()) {
        room.setWidth(room.width() - scroll_bar);
        if (size_at(content, best).width() > room.width()) {
            for (LayoutUnits& units : best.of) units.chars = 1.0;
            fit_direction(&LayoutUnits::chars, width_of, room.width());
        }
    }
    size_at(content, best);
    return best;
}

} // namespace ui
