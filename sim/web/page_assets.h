// The page's files, compiled into the program by the build (build_page.mjs
// bundles sim/web/page/ with its npm packages).
#pragma once

#include <span>
#include <string_view>

namespace tdr71x::web {

struct PageAsset {
    std::string_view path;         // "/", "/app.js", ...
    std::string_view contentType;  // "text/html; charset=utf-8", ...
    std::string_view body;
};

std::span<const PageAsset> pageAssets();

}  // namespace tdr71x::web
