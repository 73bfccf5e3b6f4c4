# Installs a package directory's npm packages from its lock file, once per change of
# package.json or package-lock.json. Sets OUT_STAMP to the file a build step depends on.
# npm ci wipes node_modules, so the stamp inside it also disappears when someone deletes
# node_modules by hand.
function(vexaro_npm_ci source_dir comment out_stamp)
  find_program(VEXARO_NPM npm REQUIRED)
  set(stamp ${source_dir}/node_modules/.vexaro-npm-ci.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${VEXARO_NPM} ci --no-audit --no-fund
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${source_dir}/package.json ${source_dir}/package-lock.json
    WORKING_DIRECTORY ${source_dir}
    COMMENT "${comment}"
    VERBATIM)
  set(${out_stamp} ${stamp} PARENT_SCOPE)
endfunction()
