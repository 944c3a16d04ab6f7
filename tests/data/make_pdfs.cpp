// Draws the PDF fixtures of the document tests with Qt's PDF writer; make-pdfs.sh builds and
// runs it, then encrypts a copy with qpdf. The tests read the committed files.

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <vector>

namespace {

// Text lines, each drawn where it says, in the order given.
struct Line {
    QPointF at;
    QString text;
};
using Page = std::vector<Line>; // an empty page is blank

// A page of one line of text, or a blank page for an empty text.
Page one_line(const QString& text) {
    return text.isEmpty() ? Page{} : Page{{QPointF(40, 80), text}};
}

void write_pdf(const QString& path, const std::vector<Page>& pages, const QString& family,
               int point_size) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("brackenfold tests"));
    QPainter painter(&writer);
    QFont font(family);
    font.setPointSize(point_size);
    painter.setFont(font);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) writer.newPage();
        for (const Line& line : pages[i]) painter.drawText(line.at, line.text);
    }
    painter.end();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString cjk = QStringLiteral("Noto Sans CJK JP");
    write_pdf(folder + QStringLiteral("/manual.pdf"),
              {one_line(QStringLiteral("First page text")), Page{},
               one_line(QStringLiteral("三ページ目の日本語です"))},
              cjk, 14);
    write_pdf(folder + QStringLiteral("/plain.pdf"), {one_line(QStringLiteral("secret words"))},
              cjk, 14);
    // Two columns whose lines end in hyphens that belong to the words: the left column is read
    // first, and "full-upgrade" and "debian-user@lists.debian.org" keep their hyphens.
    write_pdf(folder + QStringLiteral("/hyphens.pdf"),
              {{{{40, 80}, QStringLiteral("To bring the system up to date, run apt full-")},
                {{40, 96}, QStringLiteral("upgrade as root, then report to debian-")},
                {{40, 112}, QStringLiteral("user@lists.debian.org what it did.")},
                {{340, 80}, QStringLiteral("The second column starts here")},
                {{340, 96}, QStringLiteral("and goes on in this line,")},
                {{340, 112}, QStringLiteral("and ends in this one.")}}},
              QStringLiteral("DejaVu Sans"), 11);
    return 0;
}
