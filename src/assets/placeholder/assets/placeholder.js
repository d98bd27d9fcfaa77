// Stands in for the web interface when the build machine could not build it: marks the page
// as the real entry does, so the window still shows which view it would hold.
const view = new URLSearchParams(window.location.search).get('window');
document.body.className = `window-${view || 'overlay'}`;
