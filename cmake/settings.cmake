# Build-time settings. Tests and the local demo point them at loopback fakes;
# nothing else differs between those builds and a release build.
set(VEXARO_PLATFORM_DOMAIN "vexaro.com" CACHE STRING "The platform's own web domain")
set(VEXARO_SIGN_IN_ORIGIN "https://auth.vexaro.com" CACHE STRING "Origin of the sign-in authority")
set(VEXARO_API_BASE "https://api.vexaro.com" CACHE STRING "Base URL of the platform API")
set(VEXARO_WEBSITE_BASE "https://vexaro.com" CACHE STRING "Base URL of the website")
set(VEXARO_UPDATE_CDN_HOST "cdn.vexaro.com" CACHE STRING "Host of the update feed CDN")
set(VEXARO_MODEL_STORE_HOST "models.vexaro.com" CACHE STRING "Host of the translation-model store")
set(VEXARO_TRANSLATOR_CDN_HOST "cdn.jsdelivr.net" CACHE STRING "Package CDN host of the translation library")
set(VEXARO_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg4QzMzOEQ0MEMzNjBFRDEKUldUUkRqWU0xRGpEaUJobzd0VWFGRUdiSFVVc2NFZDY0TVJ2STR5TXQ2RVFaSHVUbzZXRVZ0U2UK" CACHE STRING "Base64 of the minisign public key that update signatures must verify against")
set(VEXARO_UPDATE_CA_FILE "" CACHE FILEPATH "Test builds only: the CA certificate of the loopback update feed, trusted instead of the system's")
set(VEXARO_DEV_PLAYER_BUNDLE "" CACHE PATH "A player bundle of a development checkout, tried last for previews")
option(VEXARO_DEVELOPER_HOSTS "Let loopback and private-network hosts act as product pages" OFF)
if(VEXARO_DEVELOPER_HOSTS)
  set(VEXARO_DEVELOPER_HOSTS_BOOL true)
else()
  set(VEXARO_DEVELOPER_HOSTS_BOOL false)
endif()

set(VEXARO_DEV_URL "https://localhost:3010/")
if(NOT VEXARO_DEVELOPER_HOSTS)
  # Release builds never reach the development server.
  set(VEXARO_DEV_URL "")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
