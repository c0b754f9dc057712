// Language-server client, minimal until its issue lands.
export async function initLanguageServers() {}
export function installedServers() {
  return [];
}
