#pragma once

// Desktop palettes the window is checked under: a light and a dark one, each
// readable in itself (every text role at least 4.5:1 on the surface it is
// meant for), so whatever is unreadable comes from the window.

#include <QColor>
#include <QPalette>
#include <QString>

#include <algorithm>
#include <cmath>

struct PaletteColours {
    QColor window;
    QColor text;
    QColor disabledText;
    QColor base;
    QColor alternateBase;
    QColor button;
    QColor highlight;
    QColor highlightedText;
    QColor link;
};

inline QPalette paletteFrom(const PaletteColours &c)
{
    QPalette p(c.text, c.button, c.button.lighter(130), c.button.darker(160), c.button.darker(130), c.text,
               c.highlightedText, c.base, c.window);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.link);
    p.setColor(QPalette::ToolTipBase, c.base);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::PlaceholderText, c.disabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabledText);
    return p;
}

inline QPalette lightPalette()
{
    return paletteFrom({QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x27), QColor(0x70, 0x74, 0x78),
                        QColor(0xfc, 0xfc, 0xfc), QColor(0xf2, 0xf4, 0xf5), QColor(0xe3, 0xe5, 0xe7),
                        QColor(0x1f, 0x6a, 0xa0), QColor(0xff, 0xff, 0xff), QColor(0x1d, 0x5f, 0xa0)});
}

inline QPalette darkPalette()
{
    return paletteFrom({QColor(0x2a, 0x2e, 0x32), QColor(0xfc, 0xfc, 0xfc), QColor(0x9a, 0x9e, 0xa2),
                        QColor(0x1b, 0x1e, 0x20), QColor(0x23, 0x26, 0x29), QColor(0x31, 0x36, 0x3b),
                        QColor(0x1e, 0x5a, 0x85), QColor(0xfc, 0xfc, 0xfc), QColor(0x3d, 0xae, 0xe9)});
}

// "light" or "dark"; anything else is the platform's own palette.
inline QPalette namedPalette(const QString &name, const QPalette &platform)
{
    if (name == QLatin1String("light"))
        return lightPalette();
    if (name == QLatin1String("dark"))
        return darkPalette();
    return platform;
}

// WCAG 2 relative luminance and contrast ratio.
inline double relativeLuminance(const QColor &colour)
{
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

inline double contrastRatio(const QColor &a, const QColor &b)
{
    const double x = relativeLuminance(a);
    const double y = relativeLuminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
