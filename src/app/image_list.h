#pragma once
// ImageList1: the 16 by 16 pictures shared by the folder tree and the file list, by their image numbers.
// Each comes from the desktop icon theme when it has one, else from a picture drawn here.
#include <QIcon>
#include <QPixmap>

namespace app {

enum ImageNumber : int {
  kImageFolder = 1,
  kImageHomeListed = 2,    // the home folder in a tree built from the console
  kImageHomeRestored = 3,  // the home folder in a tree restored from the settings
  kImageFile = 4,
  kImagePackage = 5,
  kImageVideo = 6,
  kImageDisc = 8,   // dev_bdvd
  kImageDisk = 9,   // dev_hdd0
  kImageGame = 10,  // game
};

// The picture of an image number (an empty icon for numbers the list does not hold).
QIcon ImageList1(int number);

// Pictures of the window itself.
QIcon WindowIcon();
QPixmap HeaderPicture(int width, int height);   // imgPS3
QPixmap BottomBand(int width, int height);      // imgBottom
QIcon OpenFolderIcon();                         // btnOpen
QIcon RefreshFoldersIcon();                     // btnRefresh
QIcon RefreshFilesIcon();                       // btnRefreshFiles

}  // namespace app
