// The server's own log. Standard output carries MCP messages and nothing
// else, so everything the server says goes to standard error.
export function log(message: string): void {
  process.stderr.write(`glimra-mcp: ${message}\n`);
}
