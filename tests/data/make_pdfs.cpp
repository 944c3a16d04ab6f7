// Draws the PDF fixtures of the document tests with Qt's PDF writer; make-pdfs.sh builds and
// runs it, then encrypts a copy with qpdf. The tests read the committed files.

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <vector>

namespace {

// One page per entry; an empty entry gives a blank page.
void write_pdf(const QString& path, const std::vector<QString>& pages) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("brackenfold tests"));
    QPainter painter(&writer);
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPointSize(14);
    painter.setFont(font);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) writer.newPage();
        if (!pages[i].isEmpty()) painter.drawText(QPointF(40, 80), pages[i]);
    }
    painter.end();
}

// One page of text lines, each drawn where it says, in the order given.
struct Line {
    QPointF at;
    QString text;
};
void write_lines_pdf(const QString& path, const std::vector<Line>& lines) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("brackenfold tests"));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(11);
    painter.setFont(font);
    for (const Line& line : lines) painter.drawText(line.at, line.text);
    painter.end();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    write_pdf(folder + QStringLiteral("/manual.pdf"), {QStringLiteral("First page text"), QString(),
                                                       QStringLiteral("三ページ目の日本語です")});
    write_pdf(folder + QStringLiteral("/plain.pdf"), {QStringLiteral("secret words")});
    // Two columns whose lines end in hyphens that belong to the words: the left column is read
    // first, and "full-upgrade" and "debian-user@lists.debian.org" keep their hyphens.
    write_lines_pdf(folder + QStringLiteral("/hyphens.pdf"),
                    {{{40, 80}, QStringLiteral("To bring the system up to date, run apt full-")},
                     {{40, 96}, QStringLiteral("upgrade as root, then report to debian-")},
                     {{40, 112}, QStringLiteral("user@lists.debian.org what it did.")},
                     {{340, 80}, QStringLiteral("The second column starts here")},
                     {{340, 96}, QStringLiteral("and goes on in this line,")},
                     {{340, 112}, QStringLiteral("and ends in this one.")}});
    return 0;
}
