/*
 * Paints small pictures with QPainter and wraps them as icons, with the desktop theme's icon going
 * first where one is looked up. ImageList1 turns a number into a theme name with ThemeName, paints
 * the fallback with Draw and caches the finished icon, so a number is painted once. Draw's shapes
 * are laid out on a 16 by 16 grid, which OpenFolderIcon reuses by scaling its painter. The header,
 * the bottom band and the refresh arrow are painted straight at the size they need, while
 * WindowIcon loads ready images from the linked resources. The application object must exist
 * before a pixmap is painted.
 */
#include "app/image_list.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

// The icon pictures live in a library of their own; naming them here keeps the linker from dropping them.
static void InitIconResources() { Q_INIT_RESOURCE(tessaly_icons); }

namespace app {
namespace {

constexpr int kSize = 16;

// A new QPixmap holds undefined pixels until it is filled, so without the fill the parts no shape
// covers would show them.
QPixmap Blank(int w = kSize, int h = kSize) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  return pm;
}

// The half coordinates put a one pixel outline on whole pixels: centred on 1.5 it covers 1 to 2,
// where a whole number would smear it over two pixels. The darker tab ends at 5.5, just where the
// body begins.
void DrawFolder(QPainter& p, QColor body) {
  p.setPen(body.darker(160));
  p.setBrush(body.darker(115));
  p.drawRect(QRectF(1.5, 3.5, 6, 2));
  p.setBrush(body);
  p.drawRect(QRectF(1.5, 5.5, 13, 8));
}

void DrawPage(QPainter& p, QColor paper) {
  QPolygonF page;
  page << QPointF(3.5, 1.5) << QPointF(10.5, 1.5) << QPointF(13.5, 4.5) << QPointF(13.5, 14.5)
       << QPointF(3.5, 14.5);
  p.setPen(QColor(90, 90, 90));
  p.setBrush(paper);
  p.drawPolygon(page);
  // These two lines draw the folded flap inside the corner that the polygon cuts off from (10.5,
  // 1.5) to (13.5, 4.5).
  p.drawLine(QPointF(10.5, 1.5), QPointF(10.5, 4.5));
  p.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 4.5));
}

// The roof's base and the walls' top meet at y 8. The pen is set once, so the walls and the door
// keep the outline derived from the roof's colour.
void DrawHouse(QPainter& p, QColor roof) {
  QPolygonF top;
  top << QPointF(8, 1.5) << QPointF(15, 8) << QPointF(1, 8);
  p.setPen(roof.darker(150));
  p.setBrush(roof);
  p.drawPolygon(top);
  p.setBrush(QColor(245, 235, 210));
  p.drawRect(QRectF(3.5, 8, 9, 6.5));
  p.setBrush(QColor(120, 80, 40));
  p.drawRect(QRectF(7, 10.5, 2.5, 4));
}

// Each case sets its own pen and brush, so the pictures share nothing but the antialiasing hint.
QPixmap Draw(int number) {
  QPixmap pm = Blank();
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (number) {
    case kImageFolder:
      DrawFolder(p, QColor(240, 200, 80));
      break;
    case kImageHomeListed:
      DrawHouse(p, QColor(200, 60, 50));
      break;
    case kImageHomeRestored:
      DrawHouse(p, QColor(70, 110, 190));
      break;
    case kImageFile:
      DrawPage(p, Qt::white);
      break;
    case kImagePackage: {
      p.setPen(QColor(110, 70, 30));
      p.setBrush(QColor(200, 150, 90));
      p.drawRect(QRectF(2.5, 4.5, 11, 9));
      p.drawLine(QPointF(2.5, 7.5), QPointF(13.5, 7.5));
      p.setBrush(QColor(240, 220, 160));
      p.drawRect(QRectF(6.5, 4.5, 3, 3));
      break;
    }
    case kImageVideo: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(40, 40, 40));
      p.drawRect(QRectF(1, 3, 14, 10));
      p.setBrush(Qt::white);
      // The holes start at x 2, 5.5, 9 and 12.5; the last one ends at 14, inside the band that
      // ends at 15.
      for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(2 + i * 3.5, 4, 1.5, 1.5));
        p.drawRect(QRectF(2 + i * 3.5, 10.5, 1.5, 1.5));
      }
      p.setBrush(QColor(90, 170, 230));
      p.drawRect(QRectF(2, 6.5, 12, 3));
      break;
    }
    // The braces give the gradient a scope of its own; without them the jump to a later case would
    // cross its initialisation, which does not compile.
    case kImageDisc: {
      QRadialGradient g(QPointF(8, 8), 7);
      g.setColorAt(0, QColor(250, 250, 255));
      g.setColorAt(1, QColor(150, 170, 210));
      p.setPen(QColor(90, 100, 130));
      p.setBrush(g);
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
      break;
    }
    case kImageDisk: {
      QLinearGradient g(0, 4, 0, 13);
      g.setColorAt(0, QColor(220, 220, 225));
      g.setColorAt(1, QColor(140, 140, 150));
      p.setPen(QColor(70, 70, 80));
      p.setBrush(g);
      p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 1.5, 1.5);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(60, 200, 80));
      p.drawEllipse(QPointF(12, 10), 1.1, 1.1);
      break;
    }
    case kImageGame: {
      QPainterPath pad;
      pad.addRoundedRect(QRectF(1.5, 5, 13, 7), 3.5, 3.5);
      p.setPen(QColor(40, 40, 60));
      p.setBrush(QColor(90, 90, 120));
      p.drawPath(pad);
      p.setPen(QPen(Qt::white, 1.2));
      // The two strokes cross at (5, 8.5), the middle of the pad's height, which runs from 5 to
      // 12.
      p.drawLine(QPointF(3.5, 8.5), QPointF(6.5, 8.5));
      p.drawLine(QPointF(5, 7), QPointF(5, 10));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(240, 90, 90));
      p.drawEllipse(QPointF(11, 7.5), 1, 1);
      p.setBrush(QColor(90, 200, 120));
      p.drawEllipse(QPointF(12.5, 9.5), 1, 1);
      break;
    }
    default:
      DrawPage(p, QColor(235, 235, 235));
      break;
  }
  return pm;
}

// A null name tells ImageList1 that the number is not held, and it then returns an empty icon
// without painting. A new picture therefore needs a case here as well as in Draw.
const char* ThemeName(int number) {
  switch (number) {
    case kImageFolder: return "folder";
    case kImageHomeListed: return "user-home";
    case kImageHomeRestored: return "folder-home";
    case kImageFile: return "text-x-generic";
    case kImagePackage: return "package-x-generic";
    case kImageVideo: return "video-x-generic";
    case kImageDisc: return "media-optical";
    case kImageDisk: return "drive-harddisk";
    case kImageGame: return "applications-games";
    default: return nullptr;
  }
}

QIcon Themed(const char* name, const QPixmap& fallback) {
  QIcon fallbackIcon(fallback);
  return QIcon::fromTheme(QString::fromLatin1(name), fallbackIcon);
}

}  // namespace

// The cache has no lock, so calls belong on the GUI thread. Empty icons are cached too, and an
// unknown number is looked up by name only once.
QIcon ImageList1(int number) {
  static QHash<int, QIcon> cache;
  auto it = cache.find(number);
  if (it != cache.end()) return *it;
  const char* name = ThemeName(number);
  QIcon icon = name == nullptr ? QIcon() : Themed(name, Draw(number));
  cache.insert(number, icon);
  return icon;
}

// The program's icon, the same pictures the desktop shows for it.
QIcon WindowIcon() {
  // The resources must be registered before the first ":/icons" path is read; doing it again on a
  // later call does no harm.
  InitIconResources();
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
  return icon;
}

// The rectangle is inset by half a pixel, and its corner radius is a fifth of the height: 8 for a
// height of 40.
QPixmap HeaderPicture(int width, int height) {
  QPixmap pm = Blank(width, height);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient g(0, 0, 0, height);
  g.setColorAt(0, QColor(40, 40, 48));
  g.setColorAt(1, QColor(10, 10, 14));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), height / 5.0, height / 5.0);
  p.setPen(QColor(210, 210, 220));
  QFont f(QStringLiteral("Verdana"));
  f.setBold(true);
  // The letters take 11/20 of the height but at least 8 pixels: a height of 40 gives 22, a height
  // of 10 gives 8 instead of 5.
  f.setPixelSize(std::max(8, height * 11 / 20));
  p.setFont(f);
  // The long text needs a picture more than twice as wide as high: 200 by 48 gets it, 48 by 48
  // gets the single letter.
  p.drawText(QRectF(0, 0, width, height), Qt::AlignCenter, width > 2 * height ? QStringLiteral("PS3 \u21C4 PC")
                                                                               : QStringLiteral("T"));
  return pm;
}

QPixmap BottomBand(int width, int height) {
  // A pixmap with a zero side is null and cannot be painted on, so each side is at least 1.
  QPixmap pm(std::max(1, width), std::max(1, height));
  QPainter p(&pm);
  QLinearGradient g(0, 0, 0, height);
  g.setColorAt(0, QColor(250, 250, 252));
  g.setColorAt(1, QColor(222, 225, 232));
  p.fillRect(pm.rect(), g);
  return pm;
}

namespace {
QPixmap DrawRefresh(QColor color) {
  QPixmap pm = Blank(24, 24);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
  // Angles count in sixteenths of a degree, anticlockwise from three o'clock. The arc runs from 60
  // to 340 degrees and leaves a gap of 80; the arrow head sits at the 60 degree end, near (16, 5).
  p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
  QPolygonF head;
  head << QPointF(16, 1.5) << QPointF(21, 6.5) << QPointF(14.5, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPolygon(head);
  return pm;
}
}  // namespace

QIcon OpenFolderIcon() {
  QPixmap pm = Blank(48, 48);
  {
    // Scaling by 3 takes the 16 unit folder to the full 48 pixels. The painter ends with this
    // block, before the pixmap goes into an icon.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(3, 3);
    DrawFolder(p, QColor(240, 200, 80));
  }
  return QIcon::fromTheme(QStringLiteral("folder-open"), QIcon(pm));
}

QIcon RefreshFoldersIcon() { return QIcon::fromTheme(QStringLiteral("view-refresh"), QIcon(DrawRefresh(QColor(40, 120, 60)))); }

// There is no theme lookup here; under the same theme name this button and the one for the folders
// would look alike.
QIcon RefreshFilesIcon() { return QIcon(DrawRefresh(QColor(40, 80, 170))); }

}  // namespace app
