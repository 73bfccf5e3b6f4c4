// Document start, top frame of a preview page (a preview tab, or the previewer's window):
// describes the previewed file to the player page. Injected wrapped as
//   (function(){const __VEXARO_PREVIEW_FILE__={"fileName":…,"filePath":…,"fileSize":…};
//     const __VEXARO_PREVIEW_FILE_URL__="/__previewed__/…";<this script>})();
// The file's address is resolved against the page's own, so the player fetches it from
// where it was served itself. A description that could not be written (a path that is not
// UTF-8, in the previewer) comes as null, and so does the global.
window.__VEXARO_QUICKLOOK__ =
  __VEXARO_PREVIEW_FILE__ === null
    ? null
    : Object.assign(__VEXARO_PREVIEW_FILE__, {
        fileUrl: new URL(__VEXARO_PREVIEW_FILE_URL__!, location.href).href,
      });
