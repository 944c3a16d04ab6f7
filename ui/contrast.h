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

// The banner's brown, #A52A2A, as drawn on `palette`: exactly that on a light palette; on a dark
// one (its window colour darker than its text colour) lightened, its hue and saturation kept,
// until it stands out from the window colour by k_least_text_contrast.
QColor banner_colour(const QPalette& palette);

} // namespace ui
