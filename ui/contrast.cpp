/*
 * Measures the contrast of two colours from their gamma-decoded channels, and uses it to shift a
 * fixed brown in lightness until it reads on a palette's window colour.
 */
#include "ui/contrast.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

const QColor k_brown(0xA5, 0x2A, 0x2A);

} // namespace

double relative_luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter: black and white
// give 1.05 / 0.05 = 21.
double contrast_ratio(const QColor& a, const QColor& b) {
    const double first = relative_luminance(a);
    const double second = relative_luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor banner_colour(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // On white the brown reaches about 7.1 and stays; on black only about 3.0, so it is lightened.
    if (contrast_ratio(k_brown, window) >= k_least_text_contrast) return k_brown;
    // Away from the window's lightness: darker on a window lighter than its text, else lighter.
    const bool darker = window.lightnessF() >= palette.color(QPalette::WindowText).lightnessF();
    const QColor hsl = k_brown.toHsl();
    QColor shown = k_brown;
    for (int lightness = hsl.lightness(); lightness >= 0 && lightness <= 255 &&
                                          contrast_ratio(shown, window) < k_least_text_contrast;
         lightness += darker ? -1 : 1) {
        shown = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness).toRgb();
    }
    return shown;
}

} // namespace ui
