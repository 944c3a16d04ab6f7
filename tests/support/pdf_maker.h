#pragma once
// PDFs made on the spot for the document tests and benchmarks: plain PDF syntax, one content
// stream shared by every page, the standard Helvetica font.

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// The file of a PDF whose objects are `objects` (object i + 1 is objects[i], the first the
// catalog): its header, the objects, their cross-reference table and the trailer.
inline std::string pdf_of_objects(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A PDF of `pages` pages that all draw one content stream, which shows `shows` strings of
// `letters` letters, each a line below the last, `draws` times over: each page costs the reader
// the whole stream again, `draws` times, and a long string all of its letters at once.
inline std::string pdf_of_shown_text(std::size_t shows, std::size_t pages = 1,
                                     std::size_t letters = 100, std::size_t draws = 1) {
    std::string content = "BT /F1 0.01 Tf 10 790 Td ";
    const std::string show = "(" + std::string(letters, 'A') + ") Tj 0 -0.01 Td ";
    content.reserve(content.size() + shows * show.size() + 3);
    for (std::size_t i = 0; i < shows; ++i) content += show;
    content += "ET";
    std::string kids;
    for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(i + 5) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (std::size_t i = 0; i < pages; ++i) {
        std::string contents;
        for (std::size_t d = 0; d < draws; ++d) contents += "3 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents [" +
                          contents + "] /Resources << /Font << /F1 4 0 R >> >> >>");
    }
    return pdf_of_objects(objects);
}

// A PDF whose page i shows the one line `lines[i]` (printable ASCII, no parentheses or
// backslashes).
inline std::string pdf_of_pages(const std::vector<std::string>& lines) {
    std::string kids;
    for (std::size_t i = 0; i < lines.size(); ++i) kids += std::to_string(2 * i + 4) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(lines.size()) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents " +
                          std::to_string(2 * i + 5) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        const std::string content = "BT /F1 12 Tf 50 700 Td (" + lines[i] + ") Tj ET";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                          content + "\nendstream");
    }
    return pdf_of_objects(objects);
}

} // namespace test_support
