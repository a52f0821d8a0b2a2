# Run by CPack once the archives are made (still in its work folder, from
# where it copies them to CPACK_PACKAGE_DIRECTORY): SHA256SUMS beside them
# there, in the form `sha256sum -c SHA256SUMS` checks.
set(sums "")
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 "${archive}" hash)
  get_filename_component(name "${archive}" NAME)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
