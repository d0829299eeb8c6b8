#pragma once

#include <memory>

class ContentWebProfile;
class FaceRenderer;

// What every card viewer of the window shares: the thread that makes faces into
// pages, with its KaTeX, and one private web profile. Both start on first use, so a
// window that shows no card never pays for them. Made before the window and gone
// after it, so no viewer outlives them.
class ContentServices {
public:
    ContentServices();
    ~ContentServices();
    ContentServices(const ContentServices &) = delete;
    ContentServices &operator=(const ContentServices &) = delete;

    FaceRenderer &faces();
    ContentWebProfile &profile();

private:
    std::unique_ptr<FaceRenderer> faces_;
    std::unique_ptr<ContentWebProfile> profile_;
};

// Process settings the web engine needs before the application object exists.
void prepareContentRendering();
