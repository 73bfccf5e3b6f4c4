// Called by the program as the body of an async function, in a script world of its own so
// the page cannot answer for it: settles after the page's next two animation frames, when
// its first frame since the call is rendered and sent. The answer is this module's default
// export, which the built text returns (tools/page-scripts.mjs).
export default new Promise<boolean>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
