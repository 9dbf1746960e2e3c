"""The folder ranks and the circle finder shared by scripts/check-includes and
scripts/check-calls: both hold one picture of the layers.

Folders rank from the bottom up:
  platform/Layout < platform/CoreFoundation < platform/{CoreServices,IOKit,SystemConfiguration}
  < MoreSCF < libnetprefs < {tool,cli,progsupport} < {tests,bench}
An arrow (an include, a call) may point down or across its own rank, never up.
"""

# Folders below the top that hold sources, with their ranks; a missing folder
# is skipped.
RANKS = [
    ("platform/Layout", 0),
    ("platform/CoreFoundation", 1),
    ("platform/CoreServices", 2),
    ("platform/IOKit", 2),
    ("platform/SystemConfiguration", 2),
    ("MoreSCF", 3),
    ("libnetprefs", 4),
    ("tool", 5),
    ("cli", 5),
    ("progsupport", 5),
    ("tests", 6),
    ("bench", 6),
]


def layer_of(rel):
    """(folder, rank) of a path relative to the top, or (None, None) outside every folder."""
    for folder, rank in RANKS:
        if rel == folder or rel.startswith(folder + "/"):
            return folder, rank
    return None, None


def circles(edges):
    """Strongly connected components of more than one node (Tarjan), each sorted.

    edges maps every node to the set of nodes it points to."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        # Iterative, so that a deep graph cannot exhaust Python's recursion.
        work = [(node, iter(sorted(edges[node])))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[current] = min(low[current], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[current])
            if low[current] == index[current]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == current:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found
