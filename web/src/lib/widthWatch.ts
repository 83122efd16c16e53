// Calls `refit` whenever the element's width changes. Height is left out on purpose: a drawing
// that sizes its own box would otherwise start the observer again and again. Disconnect the
// returned observer when the view goes.
export function onWidthChange(element: HTMLElement, refit: () => void): ResizeObserver {
  let lastWidth = element.clientWidth;
  const observer = new ResizeObserver(() => {
    const width = element.clientWidth;
    if (width === lastWidth || width === 0) return;
    lastWidth = width;
    refit();
  });
  observer.observe(element);
  return observer;
}
