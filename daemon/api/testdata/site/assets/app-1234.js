const root = document.getElementById("root");
const rows = ["Overview", "Query log", "Threat Intel", "Clients", "Categories", "Blocklists"];
for (const row of rows) {
  const item = document.createElement("div");
  item.className = "tab";
  item.textContent = row;
  root.appendChild(item);
}
console.log("rendered", rows.length, "tabs");
