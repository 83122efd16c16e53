// The native side's sentence for a Korvane portal whose address is not set (korvane_url empty),
// as the sign-in's refusal words it; a search names the case by its kind instead.
export const PORTAL_NOT_SET_UP = "尚未设置 Korvane 门户地址";

export function isPortalNotSetUp(message: string): boolean {
  return message.includes(PORTAL_NOT_SET_UP);
}
