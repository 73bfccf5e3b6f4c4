// Document start, top frame of a preview tab: describes the previewed file to the player
// page. Injected wrapped as
//   (function(){const __VEXARO_PREVIEW_FILE__={"fileName":…,"filePath":…,"fileSize":…};
//     const __VEXARO_PREVIEW_FILE_URL__="/__previewed__/…";<this script>})();
// The file's address is resolved against the page's own, so the player fetches it from
// where it was served itself.
window.__VEXARO_QUICKLOOK__ = Object.assign(__VEXARO_PREVIEW_FILE__, {
  fileUrl: new URL(__VEXARO_PREVIEW_FILE_URL__, location.href).href,
});
