// One wrapper per program command the main window's page calls. Each is a single bridge
// call with the command's named arguments and adds nothing of its own. The names and
// arguments are those of the page command list, commands.json (checked both ways in
// contract.test.ts).
import type {
  AuthStatus,
  DefaultHandlerStatus,
  ProductRoute,
  StoreUpdateInfo,
  TabId,
  TabsSnapshot,
} from "../desktop/types";
import { invoke } from "./core";

export type AppTheme = "light" | "dark";

export const setProductRegistry = (products: ProductRoute[], authOrigin: string) =>
  invoke<null>("set_product_registry", { products, authOrigin });
export const setAppTheme = (theme: AppTheme) => invoke<null>("set_app_theme", { theme });
export const openInBrowser = (url: string) => invoke<null>("open_in_browser", { url });

export const getTabState = () => invoke<TabsSnapshot>("tab_state");
export const openProductTab = (productType: string) => invoke<TabId | null>("open_product_tab", { productType });
export const activateTab = (id: TabId | null) => invoke<null>("activate_tab", { id });
export const closeTab = (id: TabId) => invoke<null>("close_tab", { id });
export const reorderTabs = (ids: TabId[]) => invoke<null>("reorder_tabs", { ids });
export const reloadAllTabs = () => invoke<null>("reload_all_tabs");
export const confirmUnsaved = (action: string) => invoke<boolean>("confirm_unsaved", { action });
export const restoreTabs = () => invoke<null>("restore_tabs");
export const showNewTabMenu = (x: number, y: number) => invoke<null>("show_new_tab_menu", { x, y });
export const showTabMenu = (id: TabId, x: number, y: number) => invoke<null>("show_tab_menu", { id, x, y });

export const configureAuth = (authority: string, clientId: string) =>
  invoke<AuthStatus>("configure_auth", { authority, clientId });
export const signIn = () => invoke<AuthStatus>("sign_in");
export const signOut = () => invoke<AuthStatus>("sign_out");

export const reportInstall = (apiBase: string, locale: string) => invoke<null>("report_install", { apiBase, locale });
export const identifyInstall = (apiBase: string) => invoke<null>("identify_install", { apiBase });

export const getPreviewDefaultHandlerState = () => invoke<DefaultHandlerStatus[]>("preview_default_handler_state");
export const claimPreviewDefaultHandlers = (contentTypes: string[]) =>
  invoke<DefaultHandlerStatus[]>("preview_claim_default_handlers", { contentTypes });

export const getYoutubeEmbedOrigin = () => invoke<string>("youtube_embed_origin");

export const getDistributionChannel = () => invoke<string>("distribution_channel");
export const checkMicrosoftStoreUpdate = () => invoke<StoreUpdateInfo | null>("microsoft_store_update");
export const openMicrosoftStore = () => invoke<null>("open_microsoft_store");
