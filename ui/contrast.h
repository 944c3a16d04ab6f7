#pragma once
// Colours that stay readable on the palette they are drawn on (the contrast measure of WCAG 2).

#include <QColor>

class QPalette;

namespace ui {

// The relative luminance of a colour, 0 (black) to 1 (white).
double relative_luminance(const QColor& colour);

// The contrast ratio of two colours, 1 to 21.
double contrast_ratio(const QColor& a, const QColor& b);

inline constexpr double k_least_text_contrast = 4.5;

// The banner's brown, #A52A2A, as drawn on `palette`: exactly that where it stands out from the
// window colour by k_least_text_contrast; elsewhere, its hue and saturation kept, darkened on a
// window lighter than its text colour and lightened on a darker one, until it does (or as far as
// it goes: black or white).
QColor banner_colour(const QPalette& palette);

} // namespace ui
