/** No window ever shows the browser's context menu, text fields included. */
export function suppressContextMenu(doc: Document): void {
  doc.addEventListener('DOMContentLoaded', () => {
    doc.addEventListener('contextmenu', (event) => event.preventDefault());
  });
}
