// A chooser of eight 160 x 120 thumbnails (256-pixel textures) laid out in a 1024 x 768 window:
// six columns, one row down, cell 0 from pixel (26.5, 128.5) and cells 4 pixels apart.
#pragma once

#include "render/thumbnails.h"

namespace zelvo {

inline Catalogue EightThumbnailsIn1024x768() {
    Catalogue c;
    c.entries.resize(8);
    for (CatalogEntry& e : c.entries) {
        e.imageWidth = 160;
        e.imageHeight = 120;
        e.textureWidth = e.textureHeight = 256;
    }
    PlaceLoadedThumbnail(&c, 0, 160, 120, 1024, 768, false);
    return c;
}

}  // namespace zelvo
