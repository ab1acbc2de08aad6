# The embedded assets: every font under assets/fonts/ and every shader under
# assets/shaders/ becomes an array in generated/assets/embedded_assets.cpp,
# compiled into the library. A host program written here does the writing.
file(GLOB ZT_ASSET_FILES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/assets/fonts/*.ttf
  ${PROJECT_SOURCE_DIR}/assets/shaders/*.vert
  ${PROJECT_SOURCE_DIR}/assets/shaders/*.frag)
list(SORT ZT_ASSET_FILES)

add_executable(zt_embed_bytes ${PROJECT_SOURCE_DIR}/cmake/embed_bytes.cpp)
set(ZT_ASSET_DIR ${PROJECT_BINARY_DIR}/generated/assets)
file(MAKE_DIRECTORY ${ZT_ASSET_DIR})
add_custom_command(
  OUTPUT ${ZT_ASSET_DIR}/embedded_assets.cpp ${ZT_ASSET_DIR}/embedded_assets.h
  COMMAND zt_embed_bytes ${ZT_ASSET_DIR} ${PROJECT_SOURCE_DIR}/assets ${ZT_ASSET_FILES}
  DEPENDS zt_embed_bytes ${ZT_ASSET_FILES}
  COMMENT "Embedding the assets"
  VERBATIM)
target_sources(zenthora_objects PRIVATE ${ZT_ASSET_DIR}/embedded_assets.cpp)
