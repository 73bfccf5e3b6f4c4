// Evaluated in a page for each event it listens to, wrapped as
//   (function(){const __VEXARO_EVENT__="tabs://state";const __VEXARO_EVENT_PAYLOAD__={…};
//     <this script>})();
// The bridge (bridge.ts) hands the payload to the page's listeners of the event. A page
// without the bridge (one that navigated away meanwhile) ignores it.
window.__VEXARO_IPC_DELIVER__?.(__VEXARO_EVENT__, __VEXARO_EVENT_PAYLOAD__);
