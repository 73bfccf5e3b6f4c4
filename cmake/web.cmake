# Temporary: replaced by the page build and the asset packer.
add_library(vexaro_assets INTERFACE)
add_library(vexaro_page_scripts INTERFACE)
