/*
 * Prints a text document page by page, in two passes through the same layout code. The first pass
 * has no painter and only counts pages; its total goes into the headers that the second pass
 * paints. Both feed the blocks in order to a Pages object, which wraps them, begins a new page
 * when one is full and, for a tree, remembers the product and the last name at each level for the
 * path line. The breaks fall alike in both passes because they depend on the device's metrics and
 * not on the painter.
 */
#include "ui/result_print.h"

#include "ui/find_bar.h"

#include <QFontDatabase>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <array>
#include <stdexcept>
#include <utility>

namespace ui {
namespace {

constexpr int k_deepest_level = 5;

// The pages of one pass: where each line goes, the header painted as each page begins.
class Pages {
public:
    Pages(QPagedPaintDevice& device, QPainter* painter, QString title, bool is_tree, int total,
          const common::WaitHook& on_wait)
        : device_(device), painter_(painter), title_(std::move(title)), is_tree_(is_tree),
          total_(total), on_wait_(on_wait),
          font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
        font_.setPointSizeF(9);
        // Measured against the device, so that the line height is in the same units as its width()
        // and height().
        const QFontMetricsF metrics(font_, &device_);
        line_height_ = metrics.lineSpacing();
        width_ = device_.width();
        height_ = device_.height();
        header_lines_ = is_tree_ ? 3 : 2; // the title, the tree's path, a gap
    }

    // One line of the document, wrapped; for a tree, what it adds to the path.
    void add(const QString& text) {
        QTextLayout layout(text, font_, &device_);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // The width decides how much text the line takes, so it has to be set before the next
            // createLine().
            line.setLineWidth(width_);
        }
        layout.endLayout();
        const TreeLine part = is_tree_ ? tree_line(text) : TreeLine{};
        for (int i = 0; i < layout.lineCount(); ++i) {
            if (page_ == 0 || y_ + line_height_ > height_) begin_page(part.level);
            if (painter_ != nullptr) {
                const QTextLine line = layout.lineAt(i);
                // draw() adds the line's own position in the layout; taking its y off leaves y_ as
                // the line's top.
                line.draw(painter_, QPointF(0, y_ - line.y()));
            }
            y_ += line_height_;
        }
        // Stored only after the line is placed, so a page that begins with this line, or inside
        // its wrapped text, names the part's ancestors and not the part itself.
        if (part.level > 0) {
            above_[static_cast<std::size_t>(part.level - 1)] = part.name;
            level_ = part.level;
        } else if (is_tree_ && product_.isEmpty()) {
            product_ = text;
        }
    }
    int pages() const { return page_; }

private:
    void begin_page(int next_level) {
        // The first page is there once painting begins, so newPage() is called only from the
        // second on. In the counting pass the hook gets a total of 0, as it is not known yet.
        if (page_ > 0) {
            if (on_wait_)
                on_wait_({common::Work::printing, static_cast<std::uint64_t>(page_),
                          static_cast<std::uint64_t>(total_)});
            if (painter_ != nullptr && !device_.newPage()) {
                throw std::runtime_error("the printer did not take another page");
            }
        }
        ++page_;
        y_ = 0;
        if (painter_ != nullptr) {
            painter_->setFont(font_);
            const QRectF top(0, 0, width_, line_height_);
            painter_->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, title_);
            const QString number =
                total_ > 0 ? QStringLiteral("%1 / %2").arg(page_).arg(total_) : QString();
            painter_->drawText(top, Qt::AlignRight | Qt::AlignVCenter, number);
            if (is_tree_) {
                painter_->drawText(QRectF(0, line_height_, width_, line_height_),
                                   Qt::AlignLeft | Qt::AlignVCenter, path_above(next_level));
            }
            const qreal rule = line_height_ * (header_lines_ - 1) + line_height_ / 2;
            painter_->drawLine(QPointF(0, rule), QPointF(width_, rule));
        }
        // Set in the counting pass too, or its pages would hold more lines than the painted ones.
        y_ = line_height_ * header_lines_;
    }

    // The product and the parts above a line of `level` (the page's first line).
    QString path_above(int level) const {
        QString path = product_;
        // For a line at level 3 this adds the names at levels 1 and 2. The level_ bound leaves out
        // names deeper than the line before, which belong to a branch already left.
        for (int i = 0; i + 1 < level && i < level_; ++i) {
            path += QStringLiteral(" ＞ ") + above_[static_cast<std::size_t>(i)];
        }
        return path;
    }

    QPagedPaintDevice& device_;
    QPainter* painter_; // nullptr: only counting the pages
    QString title_;
    bool is_tree_;
    int total_;
    // Held by reference, so the hook has to outlive this object.
    const common::WaitHook& on_wait_;
    QFont font_;
    qreal line_height_ = 0;
    qreal width_ = 0;
    qreal height_ = 0;
    int header_lines_ = 2;
    int page_ = 0;
    qreal y_ = 0;
    QString product_;
    std::array<QString, k_deepest_level> above_;
    int level_ = 0;
};

int run_pass(const QTextDocument& document, Pages& pages) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The empty line after a text's last line break takes no line of its own.
        if (!block.next().isValid() && block.text().isEmpty() && block.blockNumber() > 0) break;
        // An empty document still gets here with its one empty block, so the count is at least one
        // page.
        pages.add(block.text());
    }
    return pages.pages();
}

} // namespace

int print_result(const QTextDocument& document, QPagedPaintDevice& device, const QString& title,
                 bool is_tree, const common::WaitHook& on_wait) {
    // Counted before the painter starts, so a throw from the hook in this pass leaves the device
    // unpainted.
    Pages counting(device, nullptr, title, is_tree, 0, on_wait);
    const int total = run_pass(document, counting);
    QPainter painter;
    if (!painter.begin(&device)) throw std::runtime_error("the printer could not be started");
    Pages painting(device, &painter, title, is_tree, total, on_wait);
    run_pass(document, painting);
    painter.end();
    return total;
}

} // namespace ui
