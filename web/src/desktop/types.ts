// Records the program exchanges with the page.

export type TabId = number;

export interface TabInfo {
  id: TabId;
  title: string;
  productType: string;
  url: string;
  asleep: boolean;
  loading: boolean;
  dirty: boolean;
}

export interface TabsSnapshot {
  tabs: TabInfo[];
  activeId: TabId | null;
}

export interface AuthStatus {
  signedIn: boolean;
  email: string | null;
  name: string | null;
}

export type RouteMode = "tab" | "browser" | "hidden";

// One product as the page declares it to the program (key order is the wire order).
export interface ProductRoute {
  productType: string;
  label: string;
  origin: string;
  mode: RouteMode;
  listed: boolean;
}

export interface DefaultHandlerStatus {
  extension: string;
  contentType: string;
  current: string | null;
  ours: boolean;
}

export interface StoreUpdateInfo {
  version: string;
}
