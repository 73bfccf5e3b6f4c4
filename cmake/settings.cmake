# Build-time settings. Tests and the local demo point them at loopback fakes;
# nothing else differs between those builds and a release build.
set(VEXARO_PLATFORM_DOMAIN "vexaro.com" CACHE STRING "The platform's own web domain")
set(VEXARO_SIGN_IN_ORIGIN "https://auth.vexaro.com" CACHE STRING "Origin of the sign-in authority")
set(VEXARO_API_BASE "https://api.vexaro.com" CACHE STRING "Base URL of the platform API")
set(VEXARO_WEBSITE_BASE "https://vexaro.com" CACHE STRING "Base URL of the website")
set(VEXARO_UPDATE_CDN_HOST "cdn.vexaro.com" CACHE STRING "Host of the update feed CDN")
set(VEXARO_MODEL_STORE_HOST "models.vexaro.com" CACHE STRING "Host of the translation-model store (host, or host:port)")
set(VEXARO_MODEL_STORE_BUCKET "vexaro-translation-models" CACHE STRING "Bucket of the translation-model store: the first path segment of every store URL")
set(VEXARO_MODEL_STORE_TEST_CA "" CACHE FILEPATH "Test builds only: a PEM file of certificate authorities the translation-model client trusts instead of the system's")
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

if(VEXARO_MODEL_STORE_TEST_CA AND NOT VEXARO_DEVELOPER_HOSTS)
  message(FATAL_ERROR "VEXARO_MODEL_STORE_TEST_CA is for test builds, which set VEXARO_DEVELOPER_HOSTS=ON")
endif()
if(NOT VEXARO_MODEL_STORE_BUCKET MATCHES "^[A-Za-z0-9._-]+$" OR VEXARO_MODEL_STORE_BUCKET MATCHES "^\\.\\.?$")
  message(FATAL_ERROR "VEXARO_MODEL_STORE_BUCKET must be one path segment")
endif()
# Compiled in only when set: a release build carries no trace of it.
if(VEXARO_MODEL_STORE_TEST_CA)
  set(VEXARO_MODEL_STORE_TEST_CA_DEFINE "#define VEXARO_MODEL_STORE_TEST_CA_FILE \"${VEXARO_MODEL_STORE_TEST_CA}\"")
else()
  set(VEXARO_MODEL_STORE_TEST_CA_DEFINE "")
endif()

set(VEXARO_DEV_URL "https://localhost:3010/")
if(NOT VEXARO_DEVELOPER_HOSTS)
  # Release builds never reach the development server.
  set(VEXARO_DEV_URL "")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
