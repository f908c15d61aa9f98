// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

void View360::BuildCatalogue(bool) { catalogue.built = true; }
void View360::ReleaseCatalogue() {
    catalogue.entries.clear();
    catalogue.built = false;
}
const char* View360::CurrentFileName() const { return currentPanorama.name; }

}  // namespace zelvo
