// Numbers in the C notation whatever the user's locale is: the text the viewer shows and the
// files it writes say "35.5", never "35,5".
#pragma once

#include <locale.h>

namespace zelvo {

// The C locale for the duration of a scope (per thread, so nothing else sees it).
class CLocaleScope {
  public:
    CLocaleScope() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c)
            previous_ = uselocale(c);
    }
    ~CLocaleScope() {
        if (previous_)
            uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace zelvo
