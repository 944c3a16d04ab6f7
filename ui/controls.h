#pragma once
// The window's kinds of control, each made with its size in characters and lines and added to
// the fitted layout, so that the sizes follow the fit to the window.

#include <Qt>

class QFrame;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QString;
class QWidget;

namespace ui {

class FittedLayout;

// A frame with a ridged border.
QFrame* ridge_frame(QWidget* parent);

// A plain-text label of `chars` × `lines`, grown where its own text needs more room, with
// `border` pixels of margin. With `wrap_lines`, where the window is short of room, its text wraps
// at word boundaries into as many lines (or those it has, where they are more) before it is cut.
QLabel* sized_label(FittedLayout& layout, QWidget* parent, const QString& text, int chars,
                    int lines, Qt::Alignment alignment, int border = 0, int wrap_lines = 0);

// Lines centred against each other in a label of their natural size, the block anchored west
// (vertically centred) in a cell of `chars` × `lines`; where the window is short of room, the
// lines wrap into `wrap_lines` at most.
QWidget* west_block(FittedLayout& layout, QWidget* parent, QLabel* label, int chars, int lines,
                    int wrap_lines);

// A push button whose content is `chars` × `lines`.
QPushButton* sized_button(FittedLayout& layout, QWidget* parent, const QString& text, int chars,
                          int lines);

// A scrolled text area in the fixed-width font that wraps at any character, of `chars` ×
// `lines` and never less than a small least size, however small the window.
QPlainTextEdit* text_area(FittedLayout& layout, QWidget* parent, int chars, int lines);

// Whether a control shows its text whole: a button or an unwrapped label at its own text's size
// at least, a wrapping label as tall and as wide as its text wrapped at its width.
bool shows_whole(const QWidget& control);

// The grid of a frame, with the window's margins and no spacing.
QGridLayout* grid_of(QWidget* widget);

} // namespace ui
