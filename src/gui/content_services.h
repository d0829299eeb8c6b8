#pragma once

#include "tex_renderer.h"

#include <memory>

class ContentWebProfile;

// What every card viewer of the window shares: one KaTeX and one private web
// profile. Both start on first use, so a window that shows no card never pays
// for the web engine.
class ContentServices {
public:
    ContentServices();
    ~ContentServices();
    ContentServices(const ContentServices &) = delete;
    ContentServices &operator=(const ContentServices &) = delete;

    TexRenderer &tex() { return tex_; }
    ContentWebProfile &profile();

private:
    TexRenderer tex_;
    std::unique_ptr<ContentWebProfile> profile_;
};

// Process settings the web engine needs before the application object exists.
void prepareContentRendering();
