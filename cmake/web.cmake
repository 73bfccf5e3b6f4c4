# The main window's page (web/, built by npm with Vite) and the scripts injected into
# webviews (web/scripts/), packed into the libraries vexaro_assets and vexaro_page_scripts
# (cmake/embed.cmake).
#
# VEXARO_WEB_DIST / VEXARO_WEB_SCRIPTS: pack an existing build instead of running npm (a
# sanitizer build can reuse the page of another build directory). With VEXARO_BUILD_WEB
# OFF and neither set, web/dist and web/dist-scripts are packed as they are.

# Hosts the page's content security policy names by role (besides the platform domain).
set(VEXARO_ANALYTICS_HOST "us.i.posthog.com" CACHE STRING "Host of the product-analytics service")
set(VEXARO_ANALYTICS_KEY "" CACHE STRING "Project key of the product analytics (empty: analytics never starts)")
set(VEXARO_SUPPORT_EMAIL "support@vexaro.com" CACHE STRING "Support address offered in the account menu and the issue report")
set(VEXARO_COMMUNITY_CHAT_URL "https://chat.whatsapp.com/vexaro-community" CACHE STRING "Invitation address of the community chat")
set(VEXARO_WEB_DIST "" CACHE PATH "An existing build of the page to pack instead of running npm")
set(VEXARO_WEB_SCRIPTS "" CACHE PATH "The built page scripts that go with VEXARO_WEB_DIST")

# Scripts injected into webviews: each NAME is web/scripts/NAME.ts, linked in as
# vexaro::generated::NAME_script() (declared in src/framework/embedded.h).
set(VEXARO_INJECTED_SCRIPTS
  bridge
  event_delivery
  draw_wait
  input_origin
  media_silence
  desktop_flag
  session_seed
  translator_polyfill
  context_menu
  blank_target
  backspace
  edit_command
  select_all
  mirror_session
  preview_info
)

set(VEXARO_WEB_SOURCE_DIR ${PROJECT_SOURCE_DIR}/web)

if(VEXARO_WEB_DIST OR VEXARO_WEB_SCRIPTS OR NOT VEXARO_BUILD_WEB)
  # Pack a page that was built elsewhere.
  if(VEXARO_WEB_DIST AND NOT VEXARO_WEB_SCRIPTS)
    message(FATAL_ERROR "VEXARO_WEB_DIST is set; set VEXARO_WEB_SCRIPTS to the page scripts of the same build")
  elseif(VEXARO_WEB_SCRIPTS AND NOT VEXARO_WEB_DIST)
    message(FATAL_ERROR "VEXARO_WEB_SCRIPTS is set; set VEXARO_WEB_DIST to the page of the same build")
  endif()
  set(web_dist ${VEXARO_WEB_DIST})
  set(web_scripts ${VEXARO_WEB_SCRIPTS})
  if(NOT web_dist)
    set(web_dist ${VEXARO_WEB_SOURCE_DIR}/dist)
    set(web_scripts ${VEXARO_WEB_SOURCE_DIR}/dist-scripts)
  endif()
  get_filename_component(web_dist ${web_dist} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  get_filename_component(web_scripts ${web_scripts} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  if(NOT EXISTS ${web_dist}/index.html)
    message(FATAL_ERROR "${web_dist} holds no built page (index.html is missing)")
  endif()
  file(GLOB_RECURSE web_dist_outputs CONFIGURE_DEPENDS ${web_dist}/*)
  set(web_scripts_outputs)
  foreach(name IN LISTS VEXARO_INJECTED_SCRIPTS)
    list(APPEND web_scripts_outputs ${web_scripts}/${name}.js)
  endforeach()
else()
  find_program(VEXARO_NPM npm REQUIRED)
  set(web_dist ${CMAKE_BINARY_DIR}/web-dist)
  set(web_scripts ${CMAKE_BINARY_DIR}/web-scripts)

  vexaro_npm_ci(${VEXARO_WEB_SOURCE_DIR} "Installing the page's npm packages" npm_stamp)

  # Every file under web/ but the installed packages and build outputs.
  file(GLOB web_top_level CONFIGURE_DEPENDS LIST_DIRECTORIES true ${VEXARO_WEB_SOURCE_DIR}/*)
  set(web_inputs)
  foreach(entry IN LISTS web_top_level)
    get_filename_component(entry_name ${entry} NAME)
    if(entry_name STREQUAL "node_modules" OR entry_name MATCHES "^dist")
      continue()
    endif()
    if(IS_DIRECTORY ${entry})
      file(GLOB_RECURSE entry_files CONFIGURE_DEPENDS ${entry}/*)
      list(APPEND web_inputs ${entry_files})
    else()
      list(APPEND web_inputs ${entry})
    endif()
  endforeach()

  # Every build rewrites index.html and each script, so they stand for the whole output.
  set(web_dist_outputs ${web_dist}/index.html)
  set(web_scripts_outputs)
  foreach(name IN LISTS VEXARO_INJECTED_SCRIPTS)
    list(APPEND web_scripts_outputs ${web_scripts}/${name}.js)
  endforeach()
  add_custom_command(
    OUTPUT ${web_dist_outputs} ${web_scripts_outputs}
    COMMAND ${CMAKE_COMMAND} -E env
      VEXARO_WEB_OUT_DIR=${web_dist}
      VEXARO_SCRIPTS_OUT_DIR=${web_scripts}
      VEXARO_PLATFORM_DOMAIN=${VEXARO_PLATFORM_DOMAIN}
      VEXARO_DEVELOPER_HOSTS=${VEXARO_DEVELOPER_HOSTS_BOOL}
      VEXARO_TRANSLATOR_CDN_HOST=${VEXARO_TRANSLATOR_CDN_HOST}
      VEXARO_ANALYTICS_HOST=${VEXARO_ANALYTICS_HOST}
      VITE_ANALYTICS_KEY=${VEXARO_ANALYTICS_KEY}
      VITE_SUPPORT_EMAIL=${VEXARO_SUPPORT_EMAIL}
      VITE_COMMUNITY_CHAT_URL=${VEXARO_COMMUNITY_CHAT_URL}
      VITE_PLATFORM_DOMAIN=${VEXARO_PLATFORM_DOMAIN}
      VITE_SIGN_IN_ORIGIN=${VEXARO_SIGN_IN_ORIGIN}
      VITE_API_BASE=${VEXARO_API_BASE}
      VITE_WEBSITE_BASE=${VEXARO_WEBSITE_BASE}
      ${VEXARO_NPM} run build
    DEPENDS ${web_inputs} ${npm_stamp}
    WORKING_DIRECTORY ${VEXARO_WEB_SOURCE_DIR}
    COMMENT "Building the page"
    VERBATIM)
endif()

# The asset table.
vexaro_embedded_library(vexaro_assets MODE table ARGS ${web_dist} DEPENDS ${web_dist_outputs}
  COMMENT "Packing the page into the asset table")
target_link_libraries(vexaro_assets PUBLIC vexaro_framework)

# The injected scripts.
set(scripts_args)
foreach(name IN LISTS VEXARO_INJECTED_SCRIPTS)
  list(APPEND scripts_args ${name}=${web_scripts}/${name}.js)
endforeach()
vexaro_embedded_library(vexaro_page_scripts MODE scripts ARGS ${scripts_args} DEPENDS ${web_scripts_outputs}
  COMMENT "Packing the page scripts")
# The framework delivers events through one of them (framework/event_delivery.cpp); the
# scripts' library needs only the framework's declaration of them.
target_include_directories(vexaro_page_scripts PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vexaro_framework PUBLIC vexaro_page_scripts)
