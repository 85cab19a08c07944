# Turns the page into a C++ source file that defines kPanelPage.
# cmake -DINPUT=page/index.html -DOUTPUT=PanelPage.cpp -P EmbedPage.cmake
file(READ "${INPUT}" page)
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
