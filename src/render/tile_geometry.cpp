// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

void View360::BuildTileGeometry(float, float) {}
void View360::BindTiles(int) {}

}  // namespace zelvo
