# Turns the page into a C++ source file that defines kPanelPage.
# cmake -DINPUT=page/index.html -DOUTPUT=PanelPage.cpp -DCHART_VERSION=1.6.32 -P EmbedPage.cmake
# __CHART_VERSION__ in the page becomes the chart library's version, which the
# paths of its script and style sheet name.
file(READ "${INPUT}" page)
string(REPLACE "__CHART_VERSION__" "${CHART_VERSION}" page "${page}")
set(delimiter "VARNEX_PAGE")
string(FIND "${page}" ")${delimiter}" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the text )${delimiter}, which would end the embedded string")
endif()
file(WRITE "${OUTPUT}.tmp" "// Made by EmbedPage.cmake from the page source; edit that file instead.\n"
  "#include \"web/PanelPage.h\"\n\n"
  "namespace varnex::host::web {\n\n"
  "static const char kPage[] = R\"${delimiter}(${page})${delimiter}\";\n"
  "const std::string_view kPanelPage(kPage, sizeof kPage - 1);\n\n"
  "}  // namespace varnex::host::web\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
