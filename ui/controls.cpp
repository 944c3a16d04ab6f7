#include "ui/controls.h"

#include "ui/fitted_layout.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace ui {
namespace {

// The least a text area keeps however small the window: this many characters beside its scroll
// bar (of its own font and of the window's, whichever is wider), and this many lines.
constexpr int k_least_area_chars = 40;
constexpr int k_least_area_lines = 3;

// Taller than any label's wrapped text.
constexpr int k_unbounded_height = 1 << 20;

// The lines that `text` takes in `font` wrapped at word boundaries within `width` pixels, or
// none where a word is wider than that (it would stand out of the label).
std::optional<int> wrapped_lines(const QString& text, const QFont& font, int width) {
    int lines = 0;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (line.naturalTextWidth() > width) {
                layout.endLayout();
                return std::nullopt;
            }
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

// The least width of a label's text that keeps it within a number of lines: where the window
// is short of room, the label wraps down to this. Found again only when its font or text changes.
class WrapFloor {
public:
    explicit WrapFloor(int most_lines) : most_lines_(most_lines) {}

    int width(const QLabel& label) {
        const QString key = label.font().key() + QLatin1Char('\n') + label.text();
        if (key != key_) {
            key_ = key;
            width_ = least_width(label.text(), label.font());
        }
        return width_;
    }

private:
    int least_width(const QString& text, const QFont& font) const {
        int high = 1; // the widest paragraph unwrapped: within the lines, where any width is
        for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
            high = std::max(high, QFontMetrics(font).horizontalAdvance(paragraph) + 1);
        }
        const auto fits = [&](int width) {
            const std::optional<int> lines = wrapped_lines(text, font, width);
            return lines && *lines <= most_lines_;
        };
        if (!fits(high)) return high; // more paragraphs than lines: never wrapped
        int low = 0;                  // does not fit
        while (high - low > 1) {
            const int middle = low + (high - low) / 2;
            (fits(middle) ? high : low) = middle;
        }
        return high;
    }

    int most_lines_;
    QString key_;
    int width_ = 0;
};

// A wrapping label's size: the room it is given in characters and lines, down to its unwrapped
// text as a label gives up room; then, as the long labels give up theirs, narrower, down to the
// width that keeps its text within its lines; and as tall as its text then is.
QSize wrapped_size(QLabel& label, WrapFloor& floor, QSize room, const LayoutUnits& own,
                   const LayoutUnits& wrap, int border) {
    // A pixel more than the text's advance: at that, the label's own layout, which rounds its
    // widths, would already break a line.
    const int unwrapped = QFontMetrics(label.font()).size(0, label.text()).width() + 1 + 2 * border;
    const int unwrapped_room =
        std::max(static_cast<int>(std::lround(room.width() * own.chars)), unwrapped);
    const int width = std::max(static_cast<int>(std::lround(unwrapped_room * wrap.chars)),
                               floor.width(label) + 2 * border);
    // The label's own height for a width would never be less than its present least height.
    const int text_height = label.fontMetrics()
                                .boundingRect(0, 0, width - 2 * border, k_unbounded_height,
                                              Qt::TextWordWrap, label.text())
                                .height() +
                            2 * border;
    const int height =
        std::max(static_cast<int>(std::lround(room.height() * own.lines)), text_height);
    return {width, height};
}

} // namespace

QFrame* ridge_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Raised);
    frame->setLineWidth(1); // two pixels in all: a light and a dark line, as a ridge
    frame->setMidLineWidth(0);
    return frame;
}

// A label of a size in characters and lines, grown where its own text needs more room.
QLabel* sized_label(FittedLayout& layout, QWidget* parent, const QString& text, int chars,
                    int lines, Qt::Alignment alignment, int border, int wrap_lines) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // a path or a name is never taken for markup
    label->setText(text);
    label->setAlignment(alignment);
    label->setMargin(border);
    if (wrap_lines > 0) {
        label->setWordWrap(true);
        layout.add([=, floor = std::make_shared<WrapFloor>(wrap_lines),
                    own = layout.shared(Yield::label),
                    wrap = layout.own(Yield::wrap)](const KindUnits& units) {
            const QSize room = text_size(label->fontMetrics(), chars, lines) + QSize(2, 2) * border;
            label->setFixedSize(
                wrapped_size(*label, *floor, room, units[own], units[wrap], border));
        });
        return label;
    }
    layout.add(Yield::label, [=](const LayoutUnits& units) {
        const QSize wanted =
            text_size(label->fontMetrics(), chars, lines, units) + QSize(2, 2) * border;
        label->setFixedSize(wanted.expandedTo(label->sizeHint()));
    });
    return label;
}

// Lines centred against each other in a label of their natural size, the block anchored west
// (vertically centred) in a cell of `chars` × `lines`.
QWidget* west_block(FittedLayout& layout, QWidget* parent, QLabel* label, int chars, int lines,
                    int wrap_lines) {
    auto* cell = new QWidget(parent);
    label->setParent(cell);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout.add([=, floor = std::make_shared<WrapFloor>(wrap_lines),
                own = layout.shared(Yield::label),
                wrap = layout.own(Yield::wrap)](const KindUnits& units) {
        // The lines at their natural size, wrapped only where the long labels give up room.
        const QSize text = QFontMetrics(label->font()).size(0, label->text());
        label->setFixedSize(wrapped_size(*label, *floor, text, units[own], units[wrap], 0));
        cell->setFixedSize(
            text_size(label->fontMetrics(), chars, lines, units[own]).expandedTo(label->size()));
    });
    return cell;
}

QPushButton* sized_button(FittedLayout& layout, QWidget* parent, const QString& text, int chars,
                          int lines) {
    auto* button = new QPushButton(text, parent);
    layout.add(Yield::button, [=](const LayoutUnits& units) {
        QStyleOptionButton option;
        option.initFrom(button);
        const QSize content = text_size(button->fontMetrics(), chars, lines, units);
        const QSize wanted =
            button->style()->sizeFromContents(QStyle::CT_PushButton, &option, content, button);
        button->setFixedSize(wanted.expandedTo(button->sizeHint()));
    });
    return button;
}

QPlainTextEdit* text_area(FittedLayout& layout, QWidget* parent, int chars, int lines) {
    auto* area = new QPlainTextEdit(parent);
    area->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area->setWordWrapMode(QTextOption::WrapAnywhere);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout.add(Yield::area, [=](const LayoutUnits& units) {
        const int least_chars =
            std::max(text_size(area->fontMetrics(), k_least_area_chars, 0).width(),
                     text_size(parent->fontMetrics(), k_least_area_chars, 0).width());
        const QSize content =
            text_size(area->fontMetrics(), chars, lines, units)
                .expandedTo(
                    {least_chars, text_size(area->fontMetrics(), 0, k_least_area_lines).height()});
        const int margin = static_cast<int>(area->document()->documentMargin());
        const int frame = area->frameWidth();
        const int scroll_bar =
            area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
        area->setFixedSize(content.width() + 2 * (margin + frame) + scroll_bar,
                           content.height() + 2 * (margin + frame));
    });
    return area;
}

bool shows_whole(const QWidget& control) {
    if (const auto* label = qobject_cast<const QLabel*>(&control);
        label != nullptr && label->wordWrap()) {
        const int margin = label->margin();
        const QRect inside = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const QRect text = label->fontMetrics().boundingRect(
            0, 0, inside.width(), k_unbounded_height, Qt::TextWordWrap, label->text());
        return text.height() <= inside.height() && text.width() <= inside.width();
    }
    const QSize hint = control.sizeHint();
    return control.width() >= hint.width() && control.height() >= hint.height();
}

QGridLayout* grid_of(QWidget* widget) {
    auto* grid = new QGridLayout(widget);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(0);
    return grid;
}

} // namespace ui
