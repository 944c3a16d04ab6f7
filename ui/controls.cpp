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

namespace ui {
namespace {

// The least a text area keeps however small the window: this many characters beside its scroll
// bar, and this many lines.
constexpr int k_least_area_chars = 20;
constexpr int k_least_area_lines = 3;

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
                    int lines, Qt::Alignment alignment, int border) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // a path or a name is never taken for markup
    label->setText(text);
    label->setAlignment(alignment);
    label->setMargin(border);
    layout.add([=](const LayoutUnits& units) {
        const QSize wanted =
            text_size(label->fontMetrics(), chars, lines, units) + QSize(2, 2) * border;
        label->setFixedSize(wanted.expandedTo(label->sizeHint()));
    });
    return label;
}

// Lines centred against each other in a label of their natural size, the block anchored west
// (vertically centred) in a cell of `chars` × `lines`.
QWidget* west_block(FittedLayout& layout, QWidget* parent, QLabel* label, int chars, int lines) {
    auto* cell = new QWidget(parent);
    label->setParent(cell);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(label->sizeHint());
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout.add([=](const LayoutUnits& units) {
        cell->setFixedSize(
            text_size(label->fontMetrics(), chars, lines, units).expandedTo(label->sizeHint()));
    });
    return cell;
}

QPushButton* sized_button(FittedLayout& layout, QWidget* parent, const QString& text, int chars,
                          int lines) {
    auto* button = new QPushButton(text, parent);
    layout.add([=](const LayoutUnits& units) {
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
    layout.add([=](const LayoutUnits& units) {
        const QSize content =
            text_size(area->fontMetrics(), chars, lines, units)
                .expandedTo(text_size(area->fontMetrics(), k_least_area_chars, k_least_area_lines));
        const int margin = static_cast<int>(area->document()->documentMargin());
        const int frame = area->frameWidth();
        const int scroll_bar =
            area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
        area->setFixedSize(content.width() + 2 * (margin + frame) + scroll_bar,
                           content.height() + 2 * (margin + frame));
    });
    return area;
}

QGridLayout* grid_of(QWidget* widget) {
    auto* grid = new QGridLayout(widget);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(0);
    return grid;
}

} // namespace ui
