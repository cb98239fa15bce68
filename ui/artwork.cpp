#include "artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

QPixmap blank(int width, int height, qreal devicePixelRatio)
{
    QPixmap pixmap(qRound(width * devicePixelRatio), qRound(height * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// An eighth note whose head is centred at head; size scales it.
void drawNote(QPainter &painter, QPointF head, qreal size, const QColor &colour)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.translate(head);
    painter.scale(size, size);
    painter.save();
    painter.rotate(-20);
    painter.drawEllipse(QPointF(0, 0), 8, 6);
    painter.restore();
    painter.drawRect(QRectF(5, -30, 4, 30));
    painter.drawPolygon(QPolygonF{{9, -30}, {18, -25}, {18, -19}, {9, -24}});
    painter.restore();
}

// The icon's design on a 64 x 64 grid.
void drawIcon(QPainter &painter)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x24, 0x67, 0x9c));
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);

    drawNote(painter, QPointF(22, 44), 1.0, Qt::white);

    painter.setBrush(QColor(0x8f, 0xe3, 0x6b));
    painter.drawRect(QRectF(36, 33, 12, 4));
    painter.drawPolygon(QPolygonF{{48, 29}, {56, 35}, {48, 41}});
    painter.drawRect(QRectF(44, 45, 12, 4));
    painter.drawPolygon(QPolygonF{{44, 41}, {36, 47}, {44, 53}});
}

} // namespace

QPixmap documentPicture(const QString &label, const QColor &accent, qreal devicePixelRatio)
{
    QPixmap pixmap = blank(128, 128, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath page;
    page.moveTo(26, 6);
    page.lineTo(86, 6);
    page.lineTo(106, 26);
    page.lineTo(106, 122);
    page.lineTo(26, 122);
    page.closeSubpath();

    painter.fillPath(page.translated(3, 3), QColor(0, 0, 0, 40));
    QLinearGradient paper(26, 6, 106, 122);
    paper.setColorAt(0, Qt::white);
    paper.setColorAt(1, QColor(0xe9, 0xec, 0xef));
    painter.fillPath(page, paper);
    painter.setPen(QPen(QColor(0x8a, 0x8f, 0x96), 2));
    painter.drawPath(page);

    // The turned-down corner.
    painter.setBrush(QColor(0xd3, 0xd7, 0xdc));
    painter.drawPolygon(QPolygonF{{86, 6}, {86, 26}, {106, 26}});

    drawNote(painter, QPointF(56, 56), 1.1, accent.darker(115));

    const QRectF band(14, 74, 100, 30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(band, 5, 5);
    QFont font(QStringLiteral("sans-serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, label);

    painter.setPen(QPen(QColor(0xb8, 0xbe, 0xc6), 2));
    for (int y = 110; y <= 116; y += 6)
        painter.drawLine(QPointF(38, y), QPointF(94, y));
    return pixmap;
}

QPixmap arrowPicture(bool pointsLeft, qreal devicePixelRatio)
{
    QPixmap pixmap = blank(29, 30, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!pointsLeft) {
        painter.translate(29, 0);
        painter.scale(-1, 1);
    }
    const QPolygonF arrow{{1.5, 15}, {14, 2.5}, {14, 9.5}, {27.5, 9.5}, {27.5, 20.5}, {14, 20.5}, {14, 27.5}};
    QLinearGradient green(0, 2, 0, 28);
    green.setColorAt(0, QColor(0x7c, 0xd6, 0x5a));
    green.setColorAt(1, QColor(0x2f, 0x8f, 0x22));
    painter.setBrush(green);
    painter.setPen(QPen(QColor(0x22, 0x6a, 0x1a), 1.2));
    painter.drawPolygon(arrow);
    return pixmap;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 64.0, size / 64.0);
        drawIcon(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
