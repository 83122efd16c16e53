// Loaded by calls.js with a dynamic import, as the page loads its graph and chart views.
export const value = "已加载";
